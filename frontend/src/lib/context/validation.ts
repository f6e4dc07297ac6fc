// Checks of a message's text and images before it is sent. The text goes to the model as
// typed (only trimmed): stripping markup-like patterns would change ordinary prose and
// code ("json_mode = true" would lose "on_mode = true"); what is shown is made safe by
// the Markdown renderer and the content security policy instead.

export class ValidationError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ValidationError';
  }
}

export const VALIDATION_LIMITS = {
  MAX_MESSAGE_LENGTH: 500_000,
  MAX_IMAGES_PER_MESSAGE: 10,
  MAX_IMAGE_SIZE: 10 * 1024 * 1024,
} as const;

const isBlank = (text: string | null | undefined): boolean => !text || text.trim() === '';

export function validateMessage(text: string | null | undefined): string {
  if (isBlank(text)) throw new ValidationError('Message cannot be empty');
  const message = text as string;
  if (message.length > VALIDATION_LIMITS.MAX_MESSAGE_LENGTH) {
    const limit = VALIDATION_LIMITS.MAX_MESSAGE_LENGTH.toLocaleString();
    throw new ValidationError(`Message too long (max ${limit} characters)`);
  }
  if (message.includes('\0')) throw new ValidationError('Message contains invalid characters');
  return message.trim();
}

function decodesAsBase64(text: string): boolean {
  try {
    atob(text);
    return true;
  } catch {
    return false;
  }
}

export function validateImages(images: readonly string[] | null | undefined): void {
  if (!images || images.length === 0) return;
  if (images.length > VALIDATION_LIMITS.MAX_IMAGES_PER_MESSAGE) {
    throw new ValidationError(`Too many images (max ${VALIDATION_LIMITS.MAX_IMAGES_PER_MESSAGE})`);
  }
  images.forEach((image, index) => {
    const position = index + 1;
    if (!image.startsWith('data:image/')) {
      throw new ValidationError(`Invalid image format at position ${position}`);
    }
    const data = image.split(',')[1];
    if (!data) throw new ValidationError(`Invalid image data at position ${position}`);
    if ((data.length * 3) / 4 > VALIDATION_LIMITS.MAX_IMAGE_SIZE) {
      throw new ValidationError(`Image ${position} too large (max 10.0MB)`);
    }
    if (!decodesAsBase64(data.slice(0, 100))) {
      throw new ValidationError(`Invalid base64 encoding at position ${position}`);
    }
  });
}

/** The text to send, or a ValidationError; a message of images alone sends the empty text. */
export function validateChatInput(text: string | null | undefined, images?: readonly string[]): string {
  const hasImages = images !== undefined && images.length > 0;
  if (hasImages) validateImages(images);
  if (isBlank(text)) {
    if (hasImages) return '';
    throw new ValidationError('Message cannot be empty');
  }
  return validateMessage(text);
}
