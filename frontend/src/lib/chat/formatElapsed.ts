// The streaming timer's text: seconds with one decimal below a minute, then "<m>m <s>s" from
// the total rounded to whole seconds.
export function formatElapsed(ms: number): string {
  const seconds = Math.max(0, ms) / 1000;
  if (seconds < 60) return `${seconds.toFixed(1)}s`;
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}m ${whole % 60}s`;
}
