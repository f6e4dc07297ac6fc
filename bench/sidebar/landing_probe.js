// Runs in the page before its scripts (Chromium's init script, the window's user script at
// document start): notes the route change to /chat/ and watches for the virtual list's first
// rows, then stamps the frame after the one that painted them. Between them it stamps the list
// call: sent and answered on the window's message road, its text read on the fetch road (the
// only answer of megabytes), and its JSON.parse. `window.__qvLanding()` answers the steps.
(() => {
  const marks = {
    routeChange: null, listSent: null, listAnswered: null, rowsInDom: null, listPainted: null,
    longTasks: [], bodyRead: null, parseStart: null, parseEnd: null,
  };
  window.__qvMarks = marks;
  const text = Response.prototype.text;
  Response.prototype.text = async function readText() {
    const body = await text.call(this);
    if (body.length > 1e6 && marks.bodyRead === null) marks.bodyRead = performance.now();
    return body;
  };
  const parse = JSON.parse;
  JSON.parse = function parseTimed(source, reviver) {
    if (typeof source !== 'string' || source.length < 1e6 || marks.parseStart !== null) return parse(source, reviver);
    marks.parseStart = performance.now();
    const value = parse(source, reviver);
    marks.parseEnd = performance.now();
    return value;
  };
  const road = window.webkit?.messageHandlers?.qvIpc;
  if (road) {
    const post = road.postMessage.bind(road);
    road.postMessage = (message) => {
      const listing = marks.listSent === null && String(message?.path ?? '').includes('/list_conversations');
      if (!listing) return post(message);
      marks.listSent = performance.now();
      return post(message).then((answer) => {
        marks.listAnswered = performance.now();
        return answer;
      });
    };
  }
  const replace = history.replaceState.bind(history);
  history.replaceState = (...args) => {
    if (marks.routeChange === null && String(args[2] ?? '').includes('/chat/')) {
      marks.routeChange = performance.now();
      performance.mark('qv-route-change');
    }
    return replace(...args);
  };
  if (PerformanceObserver.supportedEntryTypes?.includes('longtask')) {
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) marks.longTasks.push({ start: entry.startTime, duration: entry.duration });
    }).observe({ type: 'longtask', buffered: true });
  }
  const afterPaint = (done) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => done(performance.now());
    channel.port2.postMessage(null);
  });
  const observer = new MutationObserver(() => {
    if (marks.rowsInDom !== null) return;
    if (!document.querySelector('[data-testid="chat-history-virtual"] [data-testid="chat-row"]')) return;
    marks.rowsInDom = performance.now();
    observer.disconnect();
    afterPaint((t) => {
      marks.listPainted = t;
      performance.mark('qv-list-painted');
    });
  });
  observer.observe(document, { childList: true, subtree: true });

  // The landing's figures once the list is painted (null before).
  window.__qvLanding = () => {
    const m = marks;
    if (m.listPainted === null) return null;
    const call = performance.getEntriesByType('resource').find((e) => e.name.includes('/__ipc/list_conversations'));
    const since = (t) => (t === null || t === undefined ? null : t - m.routeChange);
    const sent = call?.startTime ?? m.listSent;
    return {
      fromRouteChange: m.listPainted - m.routeChange,
      // The sidebar asks for the list at its first commit: at the route change when the page
      // opens at "/", before it when the window opens at "/index.html" (redirected twice).
      fromListSent: sent === null ? null : m.listPainted - sent,
      fromNavigationStart: m.listPainted,
      listCall: call ? call.responseEnd - call.startTime : m.listAnswered !== null ? m.listAnswered - m.listSent : null,
      steps: {
        listSent: since(call?.startTime ?? m.listSent),
        answerHeaders: since(call?.responseStart),
        answerBodyEnd: since(call?.responseEnd),
        answered: since(m.listAnswered),
        textRead: since(m.bodyRead),
        parseStart: since(m.parseStart),
        parseEnd: since(m.parseEnd),
        rowsInDom: since(m.rowsInDom),
        listPainted: since(m.listPainted),
      },
      listBytesOnWire: call ? call.encodedBodySize : null,
      rows: document.querySelectorAll('[data-testid="chat-row"]').length,
    };
  };
})();
