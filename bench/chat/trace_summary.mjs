// Sums a Chromium trace (devtools.timeline categories) for the page's renderer main thread: the
// top-level tasks' lengths, and for the tasks over 50 ms what they spent their time on.

const kLong = 50_000; // microseconds
// Work inside a task, by trace event name. Layout and style can sit inside a script call (a
// forced layout), so the parts may add up to more than the task.
const kParts = [
  'FunctionCall', 'EvaluateScript', 'TimerFire', 'FireAnimationFrame', 'EventDispatch', 'RunMicrotasks',
  'UpdateLayoutTree', 'Layout', 'PrePaint', 'Paint', 'Layerize', 'UpdateLayer', 'ParseHTML',
  'MinorGC', 'MajorGC', 'V8.GC_SCAVENGER', 'V8.GC_MARK_COMPACTOR', 'HitTest', 'ScrollLayer',
];

/**
 * The busiest CrRendererMain thread of a trace: its complete events and its top-level tasks
 * (the scheduler nests one task event inside another), in time order.
 */
export function mainThreadTasks(trace) {
  const events = Array.isArray(trace) ? trace : trace.traceEvents;
  const mains = new Set(
    events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`),
  );
  const byThread = new Map();
  for (const e of events) {
    const key = `${e.pid}:${e.tid}`;
    if (!mains.has(key) || e.ph !== 'X' || typeof e.dur !== 'number') continue;
    if (!byThread.has(key)) byThread.set(key, []);
    byThread.get(key).push(e);
  }
  let thread = [];
  for (const list of byThread.values()) if (list.length > thread.length) thread = list;
  const tasks = [];
  let end = -1;
  for (const e of thread.filter((t) => t.name === 'RunTask' || t.name === 'ThreadControllerImpl::RunTask').sort((a, b) => a.ts - b.ts)) {
    if (e.ts < end) continue;
    tasks.push(e);
    end = e.ts + e.dur;
  }
  return { thread, tasks };
}

/** {tasks, over50ms, longestMs, totalMs, longTaskParts} for the busiest CrRendererMain thread. */
export function summarizeTrace(trace) {
  const { thread, tasks } = mainThreadTasks(trace);
  const long = tasks.filter((t) => t.dur > kLong);
  const parts = {};
  for (const task of long) {
    const end = task.ts + task.dur;
    for (const e of thread) {
      if (e === task || e.ts < task.ts || e.ts >= end || !kParts.includes(e.name)) continue;
      parts[e.name] = (parts[e.name] ?? 0) + e.dur;
    }
  }
  const ms = (us) => Math.round(us / 100) / 10;
  // Each long task's outermost script calls, by function (name and place in the minified file).
  const calls = (task) => {
    const end = task.ts + task.dur;
    const by = new Map();
    let until = -1;
    for (const e of thread) {
      if (e.name !== 'FunctionCall' || e.ts < task.ts || e.ts >= end || e.ts < until) continue;
      until = e.ts + e.dur;
      const d = e.args?.data ?? {};
      const key = `${d.functionName || '(anonymous)'} ${(d.url ?? '').split('/').pop()}:${d.lineNumber}:${d.columnNumber}`;
      by.set(key, (by.get(key) ?? 0) + e.dur);
    }
    return Object.fromEntries([...by].sort((a, b) => b[1] - a[1]).slice(0, 4).map(([k, v]) => [k, ms(v)]));
  };
  const last = thread.reduce((at, e) => Math.max(at, e.ts + e.dur), 0);
  return {
    tasks: tasks.length,
    over50ms: long.length,
    longestMs: tasks.length ? ms(Math.max(...tasks.map((t) => t.dur))) : 0,
    totalMs: ms(tasks.reduce((a, t) => a + t.dur, 0)),
    longTasksMs: long.map((t) => ms(t.dur)),
    longTaskCalls: long.map((t) => ({ ts: t.ts, dur: t.dur, msBeforeTraceEnd: ms(last - t.ts), calls: calls(t) })),
    longTaskParts: Object.fromEntries(Object.entries(parts).sort((a, b) => b[1] - a[1]).map(([k, v]) => [k, ms(v)])),
  };
}

/**
 * Self time of a V8 CPU profile (CDP Profiler.stop) by function and by script, the top `count`
 * of each; functions as "name url:line:column" (the page is minified, so look the place up).
 */
export function summarizeProfile(profile, count = 15) {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const self = new Map();
  const gaps = profile.timeDeltas;
  profile.samples.forEach((id, index) => self.set(id, (self.get(id) ?? 0) + (gaps[index + 1] ?? 0)));
  const functions = new Map();
  const scripts = new Map();
  for (const [id, us] of self) {
    const { functionName, url, lineNumber, columnNumber } = byId.get(id).callFrame;
    const file = url.split('/').pop() || '(native)';
    const name = `${functionName || '(anonymous)'} ${file}:${lineNumber + 1}:${columnNumber + 1}`;
    functions.set(name, (functions.get(name) ?? 0) + us);
    scripts.set(file, (scripts.get(file) ?? 0) + us);
  }
  const top = (map) =>
    Object.fromEntries([...map].sort((a, b) => b[1] - a[1]).slice(0, count).map(([k, v]) => [k, Math.round(v / 100) / 10]));
  return { byFunctionMs: top(functions), byScriptMs: top(scripts) };
}

/**
 * The main thread's work between consecutive user-timing marks of one trace (`names` in order):
 * for each span "a -> b", the thread time of the tasks that began in it and the top trace events
 * inside it by thread time. A mark missing from the trace ends the list there.
 */
export function cpuBetweenMarks(trace, names, count = 8) {
  const events = Array.isArray(trace) ? trace : trace.traceEvents;
  const marks = names.map((name) => events.find((e) => e.name === name));
  const spans = {};
  for (let i = 0; i + 1 < marks.length; i += 1) {
    const [start, end] = [marks[i], marks[i + 1]];
    if (!start || !end) break;
    const inside = events.filter((e) => e.ph === 'X' && e.pid === start.pid && e.tid === start.tid && e.ts >= start.ts && e.ts < end.ts);
    const by = new Map();
    for (const e of inside) if (e.name !== 'RunTask') by.set(e.name, (by.get(e.name) ?? 0) + (e.tdur ?? e.dur));
    const ms = (us) => Math.round(us / 100) / 10;
    spans[`${names[i]} -> ${names[i + 1]}`] = {
      wallMs: ms(end.ts - start.ts),
      taskCpuMs: ms(inside.filter((e) => e.name === 'RunTask').reduce((sum, e) => sum + (e.tdur ?? e.dur), 0)),
      top: Object.fromEntries([...by].sort((a, b) => b[1] - a[1]).slice(0, count).map(([k, v]) => [k, ms(v)])),
    };
  }
  return spans;
}

/**
 * The samples of a V8 CPU profile (same clock as the trace) that fall in each long task of the
 * trace summary, by function: self time, and "total" time of the functions on the stacks (each
 * counted once a sample), the top `count` of each.
 */
export function profileOfLongTasks(profile, longTasks, count = 12) {
  const byId = new Map(profile.nodes.map((node) => [node.id, node]));
  const parent = new Map();
  for (const node of profile.nodes) for (const child of node.children ?? []) parent.set(child, node.id);
  const name = (id) => {
    const { functionName, url, lineNumber, columnNumber } = byId.get(id).callFrame;
    return `${functionName || '(anonymous)'} ${url.split('/').pop() || '(native)'}:${lineNumber + 1}:${columnNumber + 1}`;
  };
  const times = [];
  let at = profile.startTime;
  for (let i = 0; i < profile.samples.length; i += 1) {
    at += profile.timeDeltas[i];
    times.push(at);
  }
  const ms = (us) => Math.round(us / 100) / 10;
  return longTasks.map(({ ts, dur }) => {
    const self = new Map();
    const total = new Map();
    for (let i = 0; i < profile.samples.length; i += 1) {
      if (times[i] < ts || times[i] >= ts + dur) continue;
      const gap = (times[i + 1] ?? times[i]) - times[i];
      const leaf = profile.samples[i];
      self.set(name(leaf), (self.get(name(leaf)) ?? 0) + gap);
      const seen = new Set();
      for (let id = leaf; id !== undefined; id = parent.get(id)) {
        const key = name(id);
        if (seen.has(key)) continue;
        seen.add(key);
        total.set(key, (total.get(key) ?? 0) + gap);
      }
    }
    const top = (map) => Object.fromEntries([...map].sort((a, b) => b[1] - a[1]).slice(0, count).map(([k, v]) => [k, ms(v)]));
    return { ms: ms(dur), self: top(self), total: top(total) };
  });
}
