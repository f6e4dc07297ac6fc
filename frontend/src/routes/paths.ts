// The main screen's own pages, for its routes and for the address it lands on.
export const kChatRoute = '/chat/:id';
export const kSettingsRoute = '/settings';
export const kPageRoutes = [kChatRoute, kSettingsRoute];
