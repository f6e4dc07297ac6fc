// Whether the page may show notifications; asks the user once when nothing is decided yet.
import { notificationIsPermissionGranted } from '@/lib/pageServices';

export async function initNotifications(): Promise<boolean> {
  try {
    if (typeof Notification === 'undefined') return false;
    if (Notification.permission !== 'default') return Notification.permission === 'granted';
    if (await notificationIsPermissionGranted()) return true;
    return (await Notification.requestPermission()) === 'granted';
  } catch (error) {
    console.error('Failed to initialize notifications:', error);
    return false;
  }
}
