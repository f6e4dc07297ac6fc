// "/" opens a fresh conversation. The id is drawn per history entry: a second visit to "/" while
// the first redirect is still pending (its chat page loading) must redirect again, not keep the
// mounted redirect with its old target.
import { useMemo } from 'react';
import { matchPath, Navigate, useLocation } from 'react-router';
import { v4 as uuidv4 } from 'uuid';

import { kPageRoutes } from '@/routes/paths';

const newChatPath = () => `/chat/${uuidv4()}`;

/**
 * Puts the address the main screen lands on in place before its router reads it: a page's own
 * address stays, any other becomes a new chat's, in the same history entry. Through the routes
 * ("*" to "/", "/" to a new chat) each step is a render of the whole screen of its own.
 */
export function setLandingAddress(): void {
  const { pathname } = window.location;
  if (kPageRoutes.some((pattern) => matchPath(pattern, pathname))) return;
  window.history.replaceState(window.history.state, '', newChatPath());
}

export function NewChatRedirect() {
  // A new history entry asks for a new id.
  const { key } = useLocation();
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the key is the reason for a new id
  const target = useMemo(() => newChatPath(), [key]);
  return <Navigate to={target} replace />;
}
