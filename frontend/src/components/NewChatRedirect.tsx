// "/" opens a fresh conversation. The id is drawn per history entry: a second visit to "/" while
// the first redirect is still pending (its chat page loading) must redirect again, not keep the
// mounted redirect with its old target.
import { useMemo } from 'react';
import { Navigate, useLocation } from 'react-router';
import { v4 as uuidv4 } from 'uuid';

export function NewChatRedirect() {
  // A new history entry asks for a new id.
  const { key } = useLocation();
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the key is the reason for a new id
  const target = useMemo(() => `/chat/${uuidv4()}`, [key]);
  return <Navigate to={target} replace />;
}
