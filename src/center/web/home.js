// The home page: node choice, the HTTPS test in its sheet, the port-80
// window, publishing, the egress line and the browser's limitation cards.
'use strict';
(() => {
  const BUCKET_MS = 100;
  const DOWN_MS = 10000;
  const UP_MS = 8000;
  const QUEUE_MS = 90000;
  const MAX_UP = 8 << 20;
  const $ = (id) => document.getElementById(id);
  const sleep = (ms, signal) => new Promise((resolve, reject) => {
    const t = setTimeout(resolve, ms);
    signal.addEventListener('abort', () => { clearTimeout(t); reject(new Cancelled()); }, { once: true });
  });

  class Cancelled extends Error { constructor() { super('已取消'); } }
  class Timeout extends Error { constructor() { super('连接超时'); } }

  const st = { nodes: [], node: null, egress: null, limits: [], running: false, ctl: null, tests: null, popup: null };

  function testID() {
    const w = new Uint32Array(2);
    crypto.getRandomValues(w);
    if (w[0] === 0 && w[1] === 0) w[1] = 1;
    return w[0].toString(16).padStart(8, '0') + w[1].toString(16).padStart(8, '0');
  }
  const rand = () => crypto.getRandomValues(new Uint32Array(1))[0];
  // Two decimals, halves away from zero.
  const round2 = (v) => Math.sign(v) * Math.round(Math.abs(v) * 100 + 1e-9) / 100;
  const rate = (bytes, ms) => (ms > 0 ? round2(bytes * 8 / (ms / 1000) / 1e6) : 0);

  // ---- node choice ----
  const nodeName = (n) => n.name || n.id;
  const httpsBase = (n) => 'https://' + n.web_host + ':' + n.web_port;
  // The page's security policy admits the node web fronts registered when the
  // page was served (the center lists them in this meta element too). A node
  // that registered, or moved, later would be blocked by the policy, and its
  // failure would read as the user's network: it is not offered until the page
  // is loaded again. A host the center would never admit is not offered at all.
  const connectMeta = document.querySelector('meta[name="korvane-connect"]');
  const connectable = new Set(String(connectMeta ? connectMeta.content : '').toLowerCase().split(' ').filter(Boolean));
  const plainHost = (n) => /^[A-Za-z0-9.-]{1,253}$/.test(String(n.web_host)) && n.web_port >= 1 && n.web_port <= 65535;
  const isIPv6 = (h) => String(h || '').includes(':');
  const isIPv4 = (h) => /^[0-9]{1,3}(\.[0-9]{1,3}){3}$/.test(String(h || ''));
  // A plain-HTTP address has no second family to fall back on: a browser
  // that reached this page over IPv6 is sent to the node's IPv6 address.
  function plainAddress(n) {
    if (n.host6 && isIPv6(st.egress && st.egress.ip)) return n.host6;
    return n.host || '';
  }
  function httpBase(n) {
    const host = plainAddress(n);
    if (!host) return '';
    const reserved = String(n.reserved || '').split(',').map((p) => p.trim());
    if (reserved.includes('80')) return '';
    return 'http://' + (isIPv6(host) ? '[' + host + ']' : host);
  }
  // "IPv4 a.b.c.d · IPv6 x:y::z": each address the node is listed with, once.
  function nodeAddresses(n) {
    const out = [];
    const add = (h) => {
      if (!h || out.some((o) => o.endsWith(' ' + h) || o === h)) return;
      out.push(isIPv6(h) ? 'IPv6 ' + h : isIPv4(h) ? 'IPv4 ' + h : h);
    };
    add(n.host);
    add(n.host6);
    return out.join(' · ');
  }

  function showNode() {
    const n = st.node;
    const chip80 = $('chip-80');
    const addrs = n ? nodeAddresses(n) : '';
    $('node-addrs').hidden = !addrs;
    $('node-addrs').textContent = addrs ? '节点地址 ' + addrs : '';
    if (!n) {
      $('chip-https').textContent = 'HTTPS 下行 + 上行';
      chip80.classList.add('off');
      $('cap-note').textContent = '';
      $('cost-note').textContent = '每项约 20 秒';
      $('node-state').textContent = '';
      updateButtons();
      return;
    }
    $('node-label').textContent = nodeName(n) + '（' + n.id + '）';
    $('chip-https').textContent = 'HTTPS/' + n.web_port + ' 下行 + 上行';
    $('start-https').textContent = '开始检测 HTTPS/' + n.web_port;
    chip80.classList.toggle('off', !httpBase(n));
    const cap = Number(n.max_mbps) || 0;
    $('cap-note').textContent = cap > 0 ? ' 节点单流上限 ' + cap + ' Mbps，结果触顶只说明链路至少有这么快。' : '';
    $('cost-note').textContent = '每项约 20 秒' + (cap > 0 ? ' · 下行最多 ≈ ' + Math.ceil(cap * 10 / 8) + ' MB' : '');
    const s = $('node-state');
    if (n.busy) {
      s.textContent = ' · 测试中' + (n.waiting > 0 ? '，另有 ' + n.waiting + ' 组在等' : '');
      s.className = 'state-busy';
    } else {
      s.textContent = ' · 空闲';
      s.className = 'state-idle';
    }
    updateButtons();
  }

  function updateButtons() {
    $('start-https').disabled = st.running || !st.node;
    $('start-80').disabled = st.running || !st.node || !httpBase(st.node);
  }

  function fillSelect() {
    const pick = $('node-pick');
    const sel = $('node-select');
    pick.hidden = st.nodes.length < 2;
    sel.replaceChildren(...st.nodes.map((n) => {
      const o = document.createElement('option');
      o.value = n.id;
      o.textContent = nodeName(n) + ' · ' + n.id;
      o.selected = st.node && n.id === st.node.id;
      return o;
    }));
  }

  async function loadNodes() {
    let list;
    try {
      const r = await fetch('/api/nodes', { cache: 'no-store' });
      if (!r.ok) throw new Error('HTTP ' + r.status);
      list = await r.json();
      if (!Array.isArray(list)) throw new Error('bad list');
    } catch {
      if (!st.node) $('node-label').textContent = '（节点列表加载失败）';
      return;
    }
    const usable = list.filter((n) => n && n.online && n.web_host && n.web_ready && n.web_port && plainHost(n));
    st.nodes = usable.filter((n) => connectable.has(httpsBase(n).toLowerCase()));
    const later = usable.length - st.nodes.length;
    $('node-later').hidden = later === 0;
    $('node-later').textContent = later > 0 ? '另有 ' + later + ' 个节点在本页打开之后才上线或换了地址，刷新页面即可选用。' : '';
    const keep = st.node && st.nodes.find((n) => n.id === st.node.id);
    st.node = keep || st.nodes[0] || null;
    if (!st.node) $('node-label').textContent = '（暂时没有可用于网页测速的节点）';
    fillSelect();
    showNode();
  }

  // ---- requests ----
  // One request whose answer must start within `ms`; the caller aborts `ctl`
  // to end a body it no longer wants. Closing the sheet aborts it too.
  async function send(url, init, ms, signal) {
    const ctl = new AbortController();
    const stop = () => ctl.abort();
    signal.addEventListener('abort', stop, { once: true });
    const timer = setTimeout(() => ctl.abort(), ms);
    try {
      const res = await fetch(url, { ...init, cache: 'no-store', mode: 'cors', signal: ctl.signal });
      return { res, ctl };
    } catch (e) {
      if (signal.aborted) throw new Cancelled();
      throw ctl.signal.aborted ? new Timeout() : e;
    } finally {
      clearTimeout(timer);
    }
  }

  // Retries while the node serves another group, as long as it says how long to wait.
  async function admitted(attempt, signal) {
    const t0 = performance.now();
    for (;;) {
      const got = await attempt();
      if (got.res.status !== 503) return got;
      const answer = await got.res.json().catch(() => ({}));
      const waited = performance.now() - t0;
      if (waited >= QUEUE_MS) throw new Error('节点一直在服务别的测试，请稍后再试');
      const waiting = Number.isFinite(answer.waiting) ? '（含你共 ' + answer.waiting + ' 组在等）' : '';
      setPhase('节点正在服务另一组测试，排队中' + waiting + '… ' + Math.floor(waited / 1000) + 's');
      const after = parseInt(got.res.headers.get('Retry-After') || '', 10);
      await sleep((after > 0 ? after : 2) * 1000, signal);
    }
  }

  const refused = (what, status) => new Error('节点拒绝了' + what + '测试（HTTP ' + status + '）');

  // ---- buckets and chart ----
  class Buckets {
    constructor() { this.b = []; }
    add(t, n) { const i = Math.max(0, Math.floor(t / BUCKET_MS)); this.b[i] = (this.b[i] || 0) + n; }
    // Spreads n bytes over the buckets a request spanned, in proportion to the overlap.
    spread(from, to, n) {
      const a = from / BUCKET_MS;
      const b = to > from ? to / BUCKET_MS : a + 0.001;
      for (let i = Math.floor(a); i < b; i++) {
        const part = (Math.min(i + 1, b) - Math.max(i, a)) / (b - a);
        this.b[i] = (this.b[i] || 0) + part * n;
      }
    }
    samples() {
      const out = [];
      for (let i = 0; i < this.b.length; i++) out.push({ t_ms: i * BUCKET_MS, mbps: rate(this.b[i] || 0, BUCKET_MS) });
      return out;
    }
  }

  const chart = { buckets: null, drawn: -1 };
  function drawChart() {
    const svg = $('chart');
    const pts = chart.buckets ? chart.buckets.samples() : [];
    const L = 44, R = 548, T = 24, B = 172;
    const yMax = Math.max(20, ...pts.map((p) => p.mbps)) * 1.15;
    const tMax = Math.max(10, pts.length ? pts[pts.length - 1].t_ms / 1000 : 0);
    const x = (t) => L + (t / tMax) * (R - L);
    const y = (v) => B - (v / yMax) * (B - T);
    const ns = 'http://www.w3.org/2000/svg';
    const el = (name, attrs, text) => {
      const e = document.createElementNS(ns, name);
      for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
      if (text !== undefined) e.textContent = text;
      svg.appendChild(e);
    };
    svg.replaceChildren();
    el('text', { x: 4, y: 14 }, 'Mbps');
    for (let i = 0; i < 5; i++) {
      const v = (yMax / 4) * i;
      el('line', { class: 'grid', x1: L, x2: R, y1: y(v), y2: y(v) });
      el('text', { x: L - 6, y: y(v) + 3, 'text-anchor': 'end' }, v.toFixed(0));
    }
    for (let i = 1; i <= 4; i++) {
      const t = (tMax / 4) * i;
      el('text', { x: x(t), y: 192, 'text-anchor': 'middle' }, Math.round(t) + 's');
    }
    if (!pts.length) return;
    el('polyline', { class: 'curve', points: pts.map((p) => x(p.t_ms / 1000).toFixed(1) + ',' + y(p.mbps).toFixed(1)).join(' ') });
    const last = pts[pts.length - 1];
    el('circle', { class: 'dot', cx: x(last.t_ms / 1000), cy: y(last.mbps), r: 3 });
    // The last 2 s of samples (fewer at the start) give the live figure.
    const recent = pts.slice(-20);
    const live = recent.reduce((s, p) => s + p.mbps, 0) / recent.length;
    $('live').textContent = live.toFixed(2) + ' Mbps · 实时';
    $('chart-alt').textContent = '吞吐曲线：' + pts.length + ' 个 100 毫秒采样，最近 ' + live.toFixed(2) + ' Mbps，最高 ' +
      Math.max(...pts.map((p) => p.mbps)).toFixed(2) + ' Mbps';
  }
  // Redraws once per new bucket.
  function maybeDraw() {
    const n = chart.buckets ? chart.buckets.b.length : 0;
    if (n !== chart.drawn) { chart.drawn = n; drawChart(); }
  }

  // ---- the three measurements ----
  function unreachable(n) {
    const port = n.web_port;
    return new Error('连不上测速节点 ' + nodeName(n) + '（' + n.web_host + ':' + port + '）：连接超时。可能是你所在的网络不放行 ' +
      port + ' 端口 —— 这本身就是一个端口级的发现；用客户端可以测更多端口，查清是哪一段挡的。');
  }

  async function measurePing(n, signal) {
    const base = httpsBase(n);
    const times = [];
    let observed = 0;
    for (let i = 0; i < 10; i++) {
      const url = base + '/kv/ping?i=' + i + '&r=' + rand();
      const t0 = performance.now();
      try {
        const { res } = await send(url, {}, i === 0 ? 8000 : 5000, signal);
        await res.arrayBuffer();
        if (!res.ok) throw new Error('HTTP ' + res.status);
        if (i === 0) observed = parseInt(res.headers.get('X-Korvane-Port') || '', 10) || 0;
      } catch (e) {
        if (e instanceof Cancelled) throw e;
        if (i === 0) throw unreachable(n);
        break;
      }
      // The browser's own timing of the request leaves out the page's task
      // scheduling; the node allows it to be read (Timing-Allow-Origin).
      const entry = performance.getEntriesByName(url).pop();
      times.push(entry && entry.duration > 0 ? entry.duration : performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    return { rtt: times[Math.floor(times.length / 2)], observed: observed || n.web_port };
  }

  async function measureDown(n, id, signal) {
    const url = () => httpsBase(n) + '/kv/down?ms=' + DOWN_MS + '&t=' + id + '&r=' + rand();
    const { res, ctl } = await admitted(() => send(url(), {}, 12000, signal), signal);
    if (!res.ok) { ctl.abort(); throw refused('下行', res.status); }
    const buckets = new Buckets();
    chart.buckets = buckets;
    const reader = res.body.getReader();
    let t0 = 0, bytes = 0, cut = 0, silent = false;
    const firstByte = setTimeout(() => { silent = true; ctl.abort(); }, 5000);
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        const now = performance.now();
        if (!t0) {
          t0 = now;
          clearTimeout(firstByte);
          cut = setTimeout(() => ctl.abort(), DOWN_MS);
        }
        if (now - t0 >= DOWN_MS) break;  // what arrives after the window is discarded
        bytes += value.byteLength;
        buckets.add(now - t0, value.byteLength);
        maybeDraw();
      }
    } catch (e) {
      if (signal.aborted) throw new Cancelled();
      if (!ctl.signal.aborted) throw e;
    } finally {
      clearTimeout(firstByte);
      clearTimeout(cut);
      ctl.abort();
    }
    if (silent && !t0) throw new Error('节点 5 秒内没有发来数据');
    const dur = t0 ? Math.round(Math.min(performance.now() - t0, DOWN_MS)) : 0;
    return { bytes, dur, buckets };
  }

  async function measureUp(n, id, signal) {
    const url = () => httpsBase(n) + '/kv/up?t=' + id + '&r=' + rand();
    const first = await admitted(() => send(url(), { method: 'POST', body: new Uint8Array(1024) }, 12000, signal), signal);
    if (!first.res.ok) { first.ctl.abort(); throw refused('上行', first.res.status); }
    await first.res.arrayBuffer().catch(() => null);
    const payload = new Uint8Array(MAX_UP);
    crypto.getRandomValues(payload.subarray(0, 65536));
    // One blob per size, handed to the browser once: a fresh array body would
    // be copied out of the page before every request, and that time would
    // count against the line.
    const blobs = new Map();
    const bodyOf = (size) => {
      if (!blobs.has(size)) blobs.set(size, new Blob([payload.subarray(0, size)]));
      return blobs.get(size);
    };
    const buckets = new Buckets();
    chart.buckets = buckets;
    chart.drawn = -1;
    const t0 = performance.now();
    const end = t0 + UP_MS;
    let size = 256 << 10, total = 0, lastAck = 0;
    while (performance.now() < end) {
      const start = performance.now();
      let answer;
      try {
        const got = await send(url(), { method: 'POST', body: bodyOf(size) }, end - start, signal);
        if (!got.res.ok) { got.ctl.abort(); break; }
        answer = await got.res.json();
      } catch (e) {
        if (e instanceof Cancelled || signal.aborted) throw new Cancelled();
        break;  // at the deadline, or a failed answer: the in-flight request is not counted
      }
      const done = performance.now();
      if (done > end || !Number.isFinite(answer.bytes)) break;
      buckets.spread(start - t0, done - t0, answer.bytes);
      total += answer.bytes;
      lastAck = done - t0;
      maybeDraw();
      const took = done - start;
      if (took < 250) size = Math.min(size * 2, MAX_UP);
      else if (took > 1000) size = Math.max(size / 2, 16 << 10);
    }
    // The counted bytes span the time up to the last answer: the request cut
    // at the deadline is not counted, so neither is the time it ran (at a
    // second or more per request that alone read 10-25 % low).
    const dur = Math.round(lastAck > 0 ? lastAck : Math.min(performance.now() - t0, UP_MS));
    return { bytes: total, dur, buckets };
  }

  // ---- the sheet ----
  let clockTimer = 0;
  function setPhase(text) { $('phase').textContent = text; }
  function logLine(text) { const li = document.createElement('li'); li.textContent = text; $('log').appendChild(li); }
  function startClock() {
    const t0 = Date.now();
    const tick = () => {
      const s = Math.floor((Date.now() - t0) / 1000);
      $('clock').textContent = String(Math.floor(s / 60)).padStart(2, '0') + ':' + String(s % 60).padStart(2, '0');
    };
    tick();
    clockTimer = setInterval(tick, 1000);
  }

  function resetSheet() {
    for (const id of ['f-rtt', 'f-down', 'f-up']) $(id).textContent = '—';
    $('log').replaceChildren();
    $('live').textContent = '';
    $('sheet-note').textContent = '';
    $('publish-result').textContent = '';
    $('publish').disabled = true;
    $('chart-alt').textContent = '还没有数据';
    chart.buckets = null;
    chart.drawn = -1;
    drawChart();
  }

  function openSheet() { $('sheet').hidden = false; $('sheet-close').focus(); }
  function closeSheet() {
    if (st.ctl) st.ctl.abort();
    $('sheet').hidden = true;
  }

  function record(n, dir, observed, extra) {
    return { port: n.web_port, proto: 'tcp', dir, ...extra, reach: 'ok', observed_port: observed };
  }
  function transfer(n, dir, observed, m) {
    return record(n, dir, observed, { streams: 1, dur_ms: m.dur, bytes: m.bytes, mbps: rate(m.bytes, m.dur), samples: m.buckets.samples() });
  }

  async function runHTTPS() {
    const n = st.node;
    if (!n || st.running) return;
    const ctl = new AbortController();
    st.ctl = ctl;
    st.running = true;
    st.tests = null;
    updateButtons();
    resetSheet();
    $('sheet-title').textContent = '浏览器基线检测 · ' + nodeName(n);
    openSheet();
    startClock();
    const id = testID();
    performance.clearResourceTimings();
    try {
      setPhase('检测中 · 第 1 项 / 共 3 项');
      const ping = await measurePing(n, ctl.signal);
      $('f-rtt').textContent = ping.rtt.toFixed(1);
      logLine('RTT 中位数 ' + ping.rtt.toFixed(1) + ' ms（节点看到的端口 ' + ping.observed + '）');
      setPhase('检测中 · 第 2 项 / 共 3 项');
      const down = await measureDown(n, id, ctl.signal);
      $('f-down').textContent = rate(down.bytes, down.dur).toFixed(2);
      logLine('HTTPS/' + n.web_port + ' 下行 ' + rate(down.bytes, down.dur).toFixed(2) + ' Mbps');
      setPhase('检测中 · 第 3 项 / 共 3 项');
      const up = await measureUp(n, id, ctl.signal);
      $('f-up').textContent = rate(up.bytes, up.dur).toFixed(2);
      logLine('HTTPS/' + n.web_port + ' 上行 ' + rate(up.bytes, up.dur).toFixed(2) + ' Mbps');
      st.tests = [
        record(n, 'probe', ping.observed, { rtt_ms: round2(ping.rtt) }),
        transfer(n, 'down', ping.observed, down),
        transfer(n, 'up', ping.observed, up),
      ];
      for (const l of st.limits) logLine(l.capability + '：浏览器不支持');
      setPhase('完成 · 3 项已测，' + st.limits.length + ' 项浏览器测不了');
      $('sheet-note').textContent = '这次只测了节点 ' + n.web_port + ' 端口上的 HTTPS。明文 HTTP/80 请点首页的「开始检测 HTTP/80」，其余端口和协议请下载客户端。';
      $('publish').disabled = false;
    } catch (e) {
      setPhase(ctl.signal.aborted ? '已取消' : '检测出错：' + (e && e.message ? e.message : String(e)));
    } finally {
      clearInterval(clockTimer);
      drawChart();
      st.running = false;
      st.ctl = null;
      updateButtons();
    }
  }

  // ---- publishing ----
  async function postReport(n, title, tests) {
    const body = {
      source: 'web', title, node: { id: n.id },
      client: { version: 'web', os: navigator.platform || '', arch: '' },
      egress: st.egress || {}, tests, public: true,
    };
    const r = await fetch('/api/reports', {
      method: 'POST', credentials: 'same-origin', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    const answer = await r.json().catch(() => ({}));
    if (!r.ok || typeof answer.url !== 'string') throw new Error(answer.error || ('HTTP ' + r.status));
    return { url: location.origin + answer.url, account: typeof answer.account === 'string' ? answer.account : '' };
  }

  async function publishHTTPS() {
    const n = st.node;
    if (!n || !st.tests) return;
    const out = $('publish-result');
    $('publish').disabled = true;
    out.textContent = '正在发布…';
    try {
      const got = await postReport(n, '浏览器基线检测 (HTTPS/' + n.web_port + ' · ' + nodeName(n) + ')', st.tests);
      const a = document.createElement('a');
      a.href = got.url;
      a.textContent = got.url;
      out.replaceChildren(a, '\u3000' + (got.account ? '已归入你的账户 ' + got.account : '未登录，不会出现在「我的报告」'));
    } catch (e) {
      out.textContent = '发布失败：' + e.message;
      $('publish').disabled = false;
    }
  }

  // ---- the port-80 window ----
  function open80() {
    const n = st.node;
    const base = n && httpBase(n);
    if (!base || st.running) return;
    const w = 720;
    const h = Math.min(800, screen.availHeight - 80);
    const left = Math.round(window.screenX + (window.outerWidth - w) / 2);
    const top = Math.round(window.screenY + (window.outerHeight - h) / 2);
    const win = window.open(base + '/kv/t80', 'korvane80', 'width=' + w + ',height=' + h + ',left=' + left + ',top=' + top);
    if (!win) {
      $('cost-note').textContent = '弹窗被浏览器拦截了：请允许本站弹出窗口后再点一次';
      return;
    }
    try { win.moveTo(left, top); } catch { /* a window of another origin may refuse */ }
    st.popup = { node: n, origin: new URL(base).origin };
  }

  async function on80Message(ev) {
    const p = st.popup;
    if (!p || ev.origin !== p.origin || !ev.data || typeof ev.data !== 'object' || !ev.source) return;
    const reply = (m) => ev.source.postMessage(m, p.origin);
    if (ev.data.type === 'korvane80-ready') {
      reply({ type: 'korvane80-start', node: nodeName(p.node) + '（' + p.node.id + '）' });
    } else if (ev.data.type === 'korvane80-publish') {
      const tests = Array.isArray(ev.data.tests) ? ev.data.tests.filter((t) => t && t.port === 80) : [];
      try {
        const got = await postReport(p.node, '浏览器基线检测 (HTTP/80 · ' + nodeName(p.node) + ')', tests);
        reply({ type: 'korvane80-published', url: got.url, account: got.account });
      } catch (e) {
        reply({ type: 'korvane80-published', error: e.message || String(e) });
      }
    }
  }

  // ---- start-up ----
  async function loadEgress() {
    try {
      const r = await fetch('/api/web/whoami', { cache: 'no-store' });
      st.egress = await r.json();
      $('egress').textContent = st.egress.ip || '未知';
      showNode();  // the plain-HTTP address follows the family the page was reached over
    } catch {
      $('egress').textContent = '未知';
    }
  }

  async function loadLimits() {
    try {
      const r = await fetch('/api/web/limits');
      const list = await r.json();
      st.limits = Array.isArray(list) ? list : [];
    } catch {
      st.limits = [];
    }
    $('limit-count').textContent = String(st.limits.length);
    $('limit-cards').replaceChildren(...st.limits.map((l) => {
      const card = document.createElement('div');
      card.className = 'card';
      const b = document.createElement('b');
      b.textContent = l.capability;
      if (l.soon) {
        const badge = document.createElement('em');
        badge.className = 'soon';
        badge.textContent = '即将支持';
        b.appendChild(badge);
      }
      const why = document.createElement('span');
      why.textContent = l.reason;
      card.append(b, why);
      return card;
    }));
  }

  $('start-https').addEventListener('click', runHTTPS);
  $('start-80').addEventListener('click', open80);
  $('publish').addEventListener('click', publishHTTPS);
  $('sheet-close').addEventListener('click', closeSheet);
  $('sheet').addEventListener('click', (ev) => { if (ev.target === $('sheet')) closeSheet(); });
  document.addEventListener('keydown', (ev) => { if (ev.key === 'Escape' && !$('sheet').hidden) closeSheet(); });
  $('node-select').addEventListener('change', (ev) => {
    const n = st.nodes.find((x) => x.id === ev.target.value);
    if (n && !st.running) { st.node = n; showNode(); }
  });
  window.addEventListener('message', on80Message);
  setInterval(() => { if (document.visibilityState === 'visible' && !st.running) loadNodes(); }, 5000);
  drawChart();
  loadEgress();
  loadLimits();
  loadNodes();
})();
