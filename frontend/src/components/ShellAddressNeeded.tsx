// What a tab of the loopback shell shows when it was opened without the printed address: the
// shell answers no call without the run's token, and only that address carries it.
export function ShellAddressNeeded() {
  return (
    <main className="mx-auto flex min-h-screen max-w-xl flex-col justify-center gap-4 p-8">
      <h1 className="text-2xl font-semibold">Open Quorvanta from its address</h1>
      <p>
        This tab was not opened with the address the loopback shell printed when it started, so it cannot reach
        Quorvanta.
      </p>
      <p>
        Open the address from the line <code>Quorvanta loopback shell: http://127.0.0.1:&lt;port&gt;/?token=…</code> in
        the program&apos;s output, in this tab or a new one.
      </p>
    </main>
  );
}
