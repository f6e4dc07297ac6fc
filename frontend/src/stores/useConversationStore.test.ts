import { afterEach, describe, expect, it, vi } from 'vitest';

import { NativeFailure, installFakeShell, leaveShell } from '@/test/fakeShell';

import { useConversationStore } from './useConversationStore';

afterEach(leaveShell);

describe('useConversationStore', () => {
  it('asks the native side once for two fetches at the same time', async () => {
    const shell = installFakeShell({ list_conversations: () => [] });
    useConversationStore.setState({ conversations: [], isLoading: false, initialized: false });
    const { fetchConversations } = useConversationStore.getState();
    await Promise.all([fetchConversations(), fetchConversations()]);
    expect(shell.callsOf('list_conversations')).toHaveLength(1);
    expect(useConversationStore.getState()).toMatchObject({ isLoading: false, initialized: true });
  });

  it('shows a failing native list as empty, and stays empty after clearing', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    installFakeShell({ list_conversations: () => new NativeFailure('gone') });
    useConversationStore.setState({ conversations: [], isLoading: false, initialized: false });
    await useConversationStore.getState().fetchConversations();
    expect(useConversationStore.getState()).toMatchObject({ conversations: [], initialized: true });
    useConversationStore.getState().clearConversations();
    expect(useConversationStore.getState().initialized).toBe(true);
  });
});
