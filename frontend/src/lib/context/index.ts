export * from './images';
export * from './truncation';
export * from './validation';
export * from './watchdog';
