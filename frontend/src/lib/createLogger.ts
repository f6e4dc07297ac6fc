// A console logger with levels and a coloured "[time] [scope]" prefix; debug lines are dropped.

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

const kLevels: Record<LogLevel, number> = { debug: 0, info: 1, warn: 2, error: 3 };
const kMinLevel: LogLevel = 'info';
const kStyles: Record<LogLevel, string> = {
  debug: 'color: #6b7280',
  info: 'color: #3b82f6',
  warn: 'color: #f59e0b',
  error: 'color: #ef4444',
};

export interface Logger {
  debug: (message: string, data?: unknown) => void;
  info: (message: string, data?: unknown) => void;
  warn: (message: string, data?: unknown) => void;
  error: (message: string, data?: unknown) => void;
}

export function createLogger(scope: string): Logger {
  // `arguments.length` decides whether data was given, so an explicit undefined is still shown.
  const write = (level: LogLevel) =>
    function (this: unknown, message: string, data?: unknown): void {
      if (kLevels[level] < kLevels[kMinLevel]) return;
      const prefix = `%c[${new Date().toLocaleTimeString()}] [${scope}]`;
      if (arguments.length > 1) console[level](prefix, kStyles[level], message, data);
      else console[level](prefix, kStyles[level], message);
    };
  return { debug: write('debug'), info: write('info'), warn: write('warn'), error: write('error') };
}
