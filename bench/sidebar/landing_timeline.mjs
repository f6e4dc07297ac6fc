// Where one landing's time goes, from a Chromium trace with the probe's two marks
// ("qv-route-change", "qv-list-painted"): the list call's network events and the renderer main
// thread's top-level tasks between the marks, each with what it spent its time on.

import { mainThreadTasks } from '../chat/trace_summary.mjs';

// Work inside a task, by trace event name (a forced layout can sit inside a script call, so the
// parts may add up to more than the task).
const kParts = [
  'EvaluateScript', 'v8.compile', 'v8.compileModule', 'v8.evaluateModule', 'FunctionCall', 'RunMicrotasks',
  'ParseHTML', 'ResourceReceivedData', 'UpdateLayoutTree', 'Layout', 'PrePaint', 'Paint', 'Layerize',
  'MinorGC', 'MajorGC', 'V8.GC_SCAVENGER', 'V8.GC_MARK_COMPACTOR', 'FireAnimationFrame', 'TimerFire', 'EventDispatch',
];
const ms = (us) => Math.round(us / 100) / 10;

function markTime(events, name) {
  const mark = events.find((e) => e.name === name && (e.cat ?? '').includes('blink.user_timing'));
  return mark?.ts;
}

/** {spanMs, listCall, mainThread: {busyMs, parts, tasks}} or undefined without both marks. */
export function landingTimeline(trace) {
  const events = Array.isArray(trace) ? trace : trace.traceEvents;
  const from = markTime(events, 'qv-route-change');
  const to = markTime(events, 'qv-list-painted');
  if (from === undefined || to === undefined) return undefined;
  const at = (ts) => ms(ts - from);

  // The list call: its request id from the send event, then every event of that request.
  const send = events.find((e) => e.name === 'ResourceSendRequest' && String(e.args?.data?.url ?? '').includes('/__ipc/list_conversations'));
  let listCall;
  if (send) {
    const id = send.args.data.requestId;
    const mine = events.filter((e) => e.args?.data?.requestId === id);
    const first = (name) => mine.find((e) => e.name === name);
    const data = mine.filter((e) => e.name === 'ResourceReceivedData');
    const finish = first('ResourceFinish');
    listCall = {
      sentAtMs: at(send.ts),
      responseAtMs: first('ResourceReceiveResponse') ? at(first('ResourceReceiveResponse').ts) : null,
      dataEvents: data.length,
      firstDataAtMs: data.length ? at(data[0].ts) : null,
      lastDataAtMs: data.length ? at(data[data.length - 1].ts) : null,
      finishedAtMs: finish ? at(finish.ts) : null,
      bytes: finish?.args?.data?.decodedBodyLength ?? null,
    };
  }

  // The busiest renderer main thread and its top-level tasks that overlap the landing.
  const busiest = mainThreadTasks(trace);
  const thread = [...busiest.thread].sort((a, b) => a.ts - b.ts);
  const tasks = busiest.tasks.filter((t) => t.ts + t.dur >= from && t.ts <= to);
  const parts = {};
  const described = [];
  for (const task of tasks) {
    const own = {};
    const stop = task.ts + task.dur;
    for (const e of thread) {
      if (e === task || e.ts < task.ts || e.ts >= stop || !kParts.includes(e.name)) continue;
      own[e.name] = (own[e.name] ?? 0) + e.dur;
      parts[e.name] = (parts[e.name] ?? 0) + e.dur;
    }
    if (task.dur >= 3000) {
      const top = Object.entries(own).sort((a, b) => b[1] - a[1]).slice(0, 3).map(([k, v]) => `${k} ${ms(v)}`);
      const script = thread.find((e) => e.ts >= task.ts && e.ts < stop && (e.name === 'EvaluateScript' || e.name === 'v8.compileModule' || e.name === 'FunctionCall'));
      const where = script?.args?.data?.url ?? script?.args?.data?.functionName ?? '';
      described.push({ atMs: at(task.ts), ms: ms(task.dur), parts: top.join(', '), where: String(where).split('/').pop() });
    }
  }
  return {
    spanMs: ms(to - from),
    listCall,
    mainThread: {
      busyMs: ms(tasks.reduce((sum, t) => sum + Math.min(t.ts + t.dur, to) - Math.max(t.ts, from), 0)),
      parts: Object.fromEntries(Object.entries(parts).sort((a, b) => b[1] - a[1]).map(([k, v]) => [k, ms(v)])),
      tasksOver3ms: described,
    },
  };
}
