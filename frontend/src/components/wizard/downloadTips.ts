// The tips the download step rotates through while a model downloads.
export type TipIcon = 'lock' | 'airplane' | 'package' | 'zap' | 'database' | 'wrench';

export interface DownloadTip {
  iconType: TipIcon;
  title: string;
  text: string;
}

export const kTipIntervalMs = 5000;

export const downloadTips: readonly DownloadTip[] = [
  {
    iconType: 'lock',
    title: 'Complete Privacy',
    text: 'This model runs entirely on your device. Your conversations are never sent to any server.',
  },
  {
    iconType: 'airplane',
    title: 'Works Offline',
    text: 'Quorvanta works completely offline. Use it on planes, in remote areas, anywhere.',
  },
  {
    iconType: 'package',
    title: 'One-Time Download',
    text: 'You only download this once. The model stays on your device for instant future use.',
  },
  {
    iconType: 'zap',
    title: 'Fast Mode',
    text: 'Your responses will be fast thanks to optimized performance on your device.',
  },
  {
    iconType: 'database',
    title: 'Local Storage',
    text: 'Your chat history is stored locally and can be exported anytime.',
  },
  {
    iconType: 'wrench',
    title: 'Customizable',
    text: 'You can download additional models later in Settings for different use cases.',
  },
];
