import { act, render } from '@testing-library/react';
import { lazy, Suspense } from 'react';
import { MemoryRouter, Route, Routes, useLocation, useNavigate, type NavigateFunction } from 'react-router';
import { describe, expect, it } from 'vitest';

import { NewChatRedirect, setLandingAddress } from './NewChatRedirect';

const kChatPath = /^\/chat\/[0-9a-f-]{36}$/;

describe('NewChatRedirect', () => {
  it('redirects a second visit to "/" while the first chat page is still loading', async () => {
    let resolvePage: (module: { default: () => JSX.Element }) => void = () => undefined;
    const SlowChatPage = lazy(() => new Promise<{ default: () => JSX.Element }>((resolve) => (resolvePage = resolve)));
    let navigate: NavigateFunction = () => undefined;
    let pathname = '';
    function Probe() {
      navigate = useNavigate();
      pathname = useLocation().pathname;
      return null;
    }

    render(
      <MemoryRouter initialEntries={['/']}>
        <Probe />
        <Suspense fallback={null}>
          <Routes>
            <Route path="/" element={<NewChatRedirect />} />
            <Route path="/chat/:id" element={<SlowChatPage />} />
          </Routes>
        </Suspense>
      </MemoryRouter>,
    );
    await act(async () => undefined);
    const first = pathname;
    expect(first).toMatch(kChatPath);

    // The chat page has not arrived yet: "/" is still what is on screen.
    await act(async () => void navigate('/'));
    expect(pathname).toMatch(kChatPath);
    expect(pathname).not.toBe(first);

    await act(async () => resolvePage({ default: () => <p>chat</p> }));
    expect(pathname).toMatch(kChatPath);
  });

  it.each([
    ['/', 'new'],
    ['/index.html', 'new'],
    ['/foo?x=1#y', 'new'],
    ['/chat/', 'new'],
    ['/chat/a/b', 'new'],
    ['/chat/abc', 'kept'],
    ['/settings', 'kept'],
  ])('lands %s on %s address in the same history entry', (address, outcome) => {
    window.history.replaceState(null, '', address);
    const entries = window.history.length;
    setLandingAddress();
    const landed = window.location.pathname + window.location.search + window.location.hash;
    if (outcome === 'kept') expect(landed).toBe(address);
    else expect(landed).toMatch(kChatPath);
    expect(window.history.length).toBe(entries);
  });
});
