// The inspector page: polls the JSON API for new traffic, draws it newest
// first, shows one entry in detail and sends callbacks.
//
// Everything that came over the wire is put on the page with textContent
// (never innerHTML), so a payload holding markup or script shows as text.
"use strict";

(function () {
  const POLL_MS = 1000;
  // Rows drawn at most. Under load hundreds of calls arrive per second; a
  // longer table only costs the browser (and a developer's machine) time,
  // while filters and the API reach everything the ring keeps.
  const MAX_ROWS = 200;
  // Rows drawn per poll at most: nobody reads hundreds of new rows a second;
  // a marker tells how many were passed over.
  const DRAW_PER_POLL = 50;
  const state = {
    lastId: 0,        // newest id the server has reported (the poll cursor)
    selected: 0,      // entry shown in the detail view
    shown: new Set(), // ids of the rows drawn
    timer: null,
    generation: 0,    // bumped when the filters change: stale polls are dropped
    info: "",         // the status line's description of the simulator
    tunnelTimer: null,
    tunnelsText: "",  // the tunnels drawn, as JSON
  };
  const $ = (id) => document.getElementById(id);

  // el("td", {class: "x"}, "text", otherNode): an element with attributes
  // and children; strings become text nodes.
  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [k, v] of Object.entries(attrs || {})) {
      if (k === "class") node.className = v;
      else node.setAttribute(k, v);
    }
    for (const c of children) {
      if (c === null || c === undefined) continue;
      node.appendChild(typeof c === "string" ? document.createTextNode(c) : c);
    }
    return node;
  }

  async function api(path, options) {
    const res = await fetch(path, Object.assign({ cache: "no-store" }, options));
    let body = null;
    try {
      body = await res.json();
    } catch (e) {
      throw new Error(res.status + " " + res.statusText);
    }
    if (!res.ok) throw new Error(body && body.error ? body.error : String(res.status));
    return body;
  }

  // Re-indents JSON text without parsing its numbers, so that what is shown
  // is exactly what was sent (big integers included). Null if not JSON.
  function prettyJson(text) {
    if (typeof text !== "string" || text === "") return null;
    try {
      JSON.parse(text);
    } catch (e) {
      return null;
    }
    let out = "";
    let indent = 0;
    let inString = false;
    let escaped = false;
    const newline = () => "\n" + "  ".repeat(indent);
    for (let i = 0; i < text.length; i++) {
      const c = text[i];
      if (inString) {
        out += c;
        if (escaped) escaped = false;
        else if (c === "\\") escaped = true;
        else if (c === '"') inString = false;
        continue;
      }
      if (c === '"') {
        inString = true;
        out += c;
      } else if (c === "{" || c === "[") {
        let j = i + 1;
        while (j < text.length && " \t\r\n".includes(text[j])) j++;
        if (text[j] === (c === "{" ? "}" : "]")) {
          out += c + text[j];
          i = j;
        } else {
          indent++;
          out += c + newline();
        }
      } else if (c === "}" || c === "]") {
        indent--;
        out += newline() + c;
      } else if (c === ",") {
        out += "," + newline();
      } else if (c === ":") {
        out += ": ";
      } else if (!" \t\r\n".includes(c)) {
        out += c;
      }
    }
    return out;
  }

  function block(text, id) {
    const pretty = prettyJson(text);
    const attrs = id ? { id: id } : {};
    if (pretty !== null) attrs.class = "json";
    return el("pre", attrs, pretty !== null ? pretty : text === "" ? "(empty)" : text);
  }

  function clock(ms) {
    const d = new Date(ms);
    const two = (n) => String(n).padStart(2, "0");
    return two(d.getHours()) + ":" + two(d.getMinutes()) + ":" + two(d.getSeconds()) + "." +
        String(d.getMilliseconds()).padStart(3, "0");
  }

  function badge(name, ok) {
    return el("span", { class: "badge " + (ok ? "ok" : "bad"), "data-check": name },
              name + (ok ? " \u2713" : " \u2717"));
  }

  function checkBadges(checks) {
    const span = el("span");
    for (const [name, ok] of Object.entries(checks || {})) {
      // Two informative checks the gateway does not enforce stay out of the row.
      if (name === "program_id" || name === "envelope_compact") continue;
      span.appendChild(badge(name.replace("_", " "), ok));
    }
    return span;
  }

  // "1.25 ms" from microseconds.
  function micros(us) {
    if (us === null || us === undefined) return "";
    return us >= 1000 ? (us / 1000).toFixed(us >= 100000 ? 0 : 2) + " ms" : us + " \u00b5s";
  }

  // Where an entry went: the gateway's connection and the request's place on
  // it, or the replica of a fan-out.
  function whereLabel(e) {
    if (e.kind === "request") {
      const p = e.phases;
      if (!p || !p.connection) return "";
      return "conn " + p.connection + " #" + p.request_on_connection + (p.reused ? " (kept)" : "");
    }
    return e.fan_out ? "replica " + e.replica + (e.exact_replay ? " (replay)" : "") : "";
  }

  // The gateway's time from the request's first byte to the answer written;
  // a fan-out delivery's time to the whole reply.
  function tookLabel(e) {
    if (e.kind === "request") {
      const p = e.phases;
      if (!p || !p.connection) return "";
      return micros(p.read_us + p.handle_us + (p.write_us || 0));
    }
    return e.fan_out ? micros(e.latency_us) : "";
  }

  function apiLabel(e) {
    if (e.kind === "callback") return e.url;
    return (e.api.length ? e.api.join(" / ") + "  " : "") + e.path;
  }

  // ---------------------------------------------------------------- list

  function row(e) {
    const tr = el("tr", { class: "entry " + (e.ok ? "ok" : "failed"), "data-id": String(e.id),
                          "data-kind": e.kind },
      el("td", { class: "c-id" }, String(e.id)),
      el("td", { class: "c-time", title: e.time }, clock(e.time_ms)),
      el("td", { class: "c-kind" }, e.kind === "request" ? "\u2192 gateway" : "\u2190 callback"),
      el("td", { class: "c-api mono" }, apiLabel(e)),
      el("td", { class: "c-reqid mono" }, e.req_id),
      el("td", { class: "c-verdict" }, e.verdict),
      el("td", { class: "c-checks" }, checkBadges(e.checks)),
      el("td", { class: "c-fault" }, e.fault === "none" ? "" : e.fault),
      el("td", { class: "c-status" }, e.kind === "callback"
          ? (e.status ? e.status + " / zt-status " + e.zt_status : "no response")
          : (e.status ? String(e.status) : "dropped")),
      el("td", { class: "c-where" }, whereLabel(e)),
      el("td", { class: "c-took" }, tookLabel(e)));
    if (e.id === state.selected) tr.classList.add("selected");
    tr.addEventListener("click", () => select(e.id));
    return tr;
  }

  function addEntries(entries, skipped) {
    const tbody = $("rows");
    // The answer is newest first, as the table: build the new rows apart and
    // put them on top in one go.
    const fresh = document.createDocumentFragment();
    for (const e of entries) {
      if (state.shown.has(e.id)) continue;
      state.shown.add(e.id);
      fresh.appendChild(row(e));
    }
    if (skipped > 0) {
      fresh.appendChild(el("tr", { class: "gap" }, el("td", { colspan: "11" },
          "\u2026 up to " + skipped + " more entries not drawn: filter, pause, or ask the API")));
    }
    tbody.insertBefore(fresh, tbody.firstChild);
    while (tbody.rows.length > MAX_ROWS) {
      state.shown.delete(Number(tbody.rows[tbody.rows.length - 1].getAttribute("data-id")));
      tbody.deleteRow(tbody.rows.length - 1);
    }
    $("empty").hidden = tbody.rows.length > 0;
  }

  function filterQuery() {
    const q = new URLSearchParams();
    for (const [param, id] of [["kind", "f-kind"], ["api", "f-api"], ["verdict", "f-verdict"]]) {
      if ($(id).value) q.set(param, $(id).value);
    }
    return q;
  }

  function setStatus(text, down) {
    $("status").textContent = text;
    $("status").classList.toggle("down", !!down);
  }

  function showLive() {
    setStatus((state.info ? state.info + " \u00b7 " : "") +
              ($("f-pause").checked ? "paused" : "live"));
  }

  async function poll() {
    state.timer = null;
    const generation = state.generation;
    const q = filterQuery();
    q.set("after", String(state.lastId));
    q.set("limit", String(DRAW_PER_POLL));
    try {
      const data = await api("/api/requests?" + q.toString());
      if (generation !== state.generation) return;
      if (data.last_id < state.lastId) {
        // A new simulator on the same port: its ids start again.
        restart();
        return;
      }
      // Ids run on without gaps: what lies between the cursor and the oldest
      // entry drawn was passed over (or filtered out, hence "up to").
      const oldest = data.entries.length ? data.entries[data.entries.length - 1].id : 0;
      const skipped = data.entries.length === DRAW_PER_POLL && state.lastId > 0
          ? oldest - state.lastId - 1 : 0;
      addEntries(data.entries, skipped);
      state.lastId = data.last_id;
      showLive();
    } catch (e) {
      setStatus("cannot reach the simulator: " + e.message, true);
    } finally {
      if (generation === state.generation) schedule(POLL_MS);
    }
  }

  function schedule(ms) {
    if (state.timer !== null) clearTimeout(state.timer);
    state.timer = null;
    if (!$("f-pause").checked) state.timer = setTimeout(poll, ms);
  }

  function restart() {
    state.generation++;
    state.lastId = 0;
    state.shown.clear();
    $("rows").textContent = "";
    schedule(0);
  }

  // ---------------------------------------------------------------- detail

  function facts(pairs) {
    const dl = el("dl");
    for (const [k, v] of pairs) {
      if (v === undefined || v === null || v === "") continue;
      dl.appendChild(el("dt", null, k));
      dl.appendChild(el("dd", null, String(v)));
    }
    return dl;
  }

  function headerTable(headers, id) {
    const tbody = el("tbody");
    for (const [name, value] of headers) {
      tbody.appendChild(el("tr", null, el("td", null, name), el("td", null, value)));
    }
    return el("table", { class: "headers", id: id }, tbody);
  }

  // The envelope's "data" member is itself JSON text as a rule: show it
  // unwrapped as well.
  function envelopeData(text) {
    try {
      const env = JSON.parse(text);
      if (env && typeof env.data === "string" && prettyJson(env.data) !== null) return env.data;
    } catch (e) { /* shown raw above */ }
    return null;
  }

  // What the gateway saw of the call's connection and time.
  function phaseTable(p) {
    const rows = [
      ["connection", "#" + p.connection + (p.reused ? ", kept from an earlier request" : ", new")],
      ["request on it", String(p.request_on_connection)],
      ["accepted at", new Date(p.accepted_ms).toISOString()],
      ["waited for a worker", p.reused ? "" : micros(p.queued_us)],
      ["TLS handshake", p.reused ? "none (kept connection)" : micros(p.tls_us)],
      [p.reused ? "idle before the request" : "handshake to first byte", micros(p.wait_us)],
      ["reading the request", micros(p.read_us)],
      ["handling", micros(p.handle_us)],
      ["writing the answer", p.write_us === null ? "not yet written" : micros(p.write_us)],
      ["bytes in (socket)", String(p.bytes_in)],
      ["bytes out (socket)", p.bytes_out === null ? "not yet written" : String(p.bytes_out)],
    ];
    const tbody = el("tbody");
    for (const [k, v] of rows) {
      if (v === "") continue;
      tbody.appendChild(el("tr", null, el("td", null, k), el("td", null, v)));
    }
    return el("table", { class: "headers", id: "d-phases" }, tbody);
  }

  function renderRequest(d, panel) {
    if (d.phases && d.phases.connection) {
      panel.appendChild(el("h3", null, "Phases the gateway saw"));
      panel.appendChild(phaseTable(d.phases));
    }
    panel.appendChild(el("h3", null, "Checks"));
    panel.appendChild(checkBadgesAll(d.checks));
    if (d.reason) panel.appendChild(el("p", { id: "d-reason" }, "Rejected: " + d.reason));
    panel.appendChild(el("h3", null, "Request headers"));
    panel.appendChild(headerTable(d.headers, "d-headers"));
    panel.appendChild(el("h3", null, "Envelope (decrypted)"));
    panel.appendChild(d.checks.body ? block(d.envelope_text, "d-envelope")
                                    : el("p", { id: "d-envelope", class: "hint" }, "the body does not decrypt"));
    const data = d.checks.body ? envelopeData(d.envelope_text) : null;
    if (data !== null) {
      panel.appendChild(el("h3", null, "Envelope data"));
      panel.appendChild(block(data, "d-data"));
    }
    panel.appendChild(el("h3", null, "Answer (decrypted)"));
    panel.appendChild(d.status === 200 ? block(d.response_text, "d-answer")
        : el("p", { id: "d-answer", class: "hint" }, d.status ? "no answer body: HTTP " + d.status : "connection dropped"));
    panel.appendChild(el("details", null, el("summary", null, "Raw body (transport text)"),
                         block(d.body, "d-body")));
  }

  function checkBadgesAll(checks) {
    const span = el("div", { id: "d-checks" });
    for (const [name, ok] of Object.entries(checks || {})) {
      span.appendChild(badge(name.replace("_", " "), ok));
    }
    return span;
  }

  function renderCallback(d, panel) {
    panel.appendChild(el("h3", null, "Reply"));
    panel.appendChild(checkBadgesAll(d.checks));
    panel.appendChild(facts([["HTTP status", d.responded ? d.status : "no response"],
                             ["zt-status", d.zt_status],
                             ["zt-secret-ver-expected", d.expected_version],
                             ["problem", d.problem]]));
    panel.appendChild(el("h3", null, "Reply body (decrypted)"));
    panel.appendChild(d.zt_status === "0" && d.checks.body ? block(d.reply_plain, "d-reply")
        : el("p", { id: "d-reply", class: "hint" }, d.reply_body === "" ? "(empty)" : "not decrypted"));
    panel.appendChild(el("h3", null, "Reply headers"));
    panel.appendChild(headerTable(d.reply_headers, "d-reply-headers"));
    panel.appendChild(el("h3", null, "Fields sent (before encryption)"));
    panel.appendChild(block(d.fields, "d-fields"));
    panel.appendChild(el("h3", null, "Request headers"));
    panel.appendChild(headerTable(d.request_headers, "d-headers"));

    panel.appendChild(el("h3", null, "As a command"));
    panel.appendChild(el("pre", { id: "d-command" }, d.command));
    const note = el("span", { id: "copy-note", class: "hint" },
                    "the secret is read from $ZENTRO_SIM_SECRET");
    const copy = el("button", { id: "copy-command", type: "button" }, "Copy as zentro-sim callback command");
    copy.addEventListener("click", () => copyText(d.command, note));
    const again = el("button", { id: "replay", type: "button",
                                 title: "the same URL, fields and options, freshly signed" },
                     "Send again");
    again.addEventListener("click", () => sendCallback({ replay: d.id }, $("replay-result")));
    const exact = el("button", { id: "replay-exact", type: "button",
                                 title: "the very same request; a receiver that rejects replays answers 2" },
                     "Replay byte for byte");
    exact.addEventListener("click",
                           () => sendCallback({ replay: d.id, exact: true }, $("replay-result")));
    panel.appendChild(el("div", { class: "actions" }, copy, again, exact, note));
    panel.appendChild(el("div", { id: "replay-result", class: "result" }));
  }

  async function copyText(text, note) {
    try {
      await navigator.clipboard.writeText(text);
      note.textContent = "copied; the secret is read from $ZENTRO_SIM_SECRET";
    } catch (e) {
      // No clipboard permission: select the text for a manual copy.
      const range = document.createRange();
      range.selectNodeContents($("d-command"));
      const sel = window.getSelection();
      sel.removeAllRanges();
      sel.addRange(range);
      note.textContent = "selected: press Ctrl+C to copy";
    }
  }

  async function select(id) {
    state.selected = id;
    for (const tr of $("rows").querySelectorAll("tr.selected")) tr.classList.remove("selected");
    const tr = $("rows").querySelector('tr[data-id="' + id + '"]');
    if (tr) tr.classList.add("selected");
    const panel = $("detail");
    try {
      const d = await api("/api/requests/" + id);
      if (state.selected !== id) return;
      panel.textContent = "";
      panel.setAttribute("data-id", String(d.id));
      panel.appendChild(el("h2", null, (d.kind === "request" ? "Gateway request #" : "Callback #") + d.id));
      panel.appendChild(facts([
        ["time", d.time],
        ["API", d.api.join(" / ")],
        [d.kind === "request" ? "path" : "URL", d.kind === "request" ? d.target : d.url],
        ["method", d.method],
        ["request id", d.req_id],
        ["debug transfer", d.debug_route ? "yes" : ""],
        ["verdict", d.verdict],
        ["fault", d.fault],
        ["replay of", d.replay_of ? "#" + d.replay_of + (d.exact_replay ? ", byte for byte" : "") : ""],
        ["fan-out", d.fan_out ? "#" + d.fan_out + ", replica " + d.replica +
            (d.exact_replay ? ", an exact replay" : ", first delivery") : ""],
        ["replica's answer", d.fan_out ? d.outcome : ""],
        ["latency", d.fan_out ? micros(d.latency_us) : ""],
        ["timestamp offset", d.ts_offset ? d.ts_offset + " s" : ""],
        ["expected zt-status", d.expect_status],
        ["note", d.truncated ? "long texts were cut short" : ""],
      ]));
      if (d.kind === "request") renderRequest(d, panel);
      else renderCallback(d, panel);
      panel.hidden = false;
    } catch (e) {
      panel.textContent = "";
      panel.appendChild(el("p", { class: "hint" }, "#" + id + ": " + e.message));
      panel.hidden = false;
    }
  }

  // ---------------------------------------------------------------- sending

  async function sendCallback(request, result) {
    result.className = "result";
    result.textContent = "sending…";
    try {
      const d = await api("/api/callbacks", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(request),
      });
      result.className = "result " + (d.ok ? "ok" : "bad");
      result.textContent = "#" + d.id + ": " + d.verdict;
      schedule(0);
      select(d.id);
    } catch (e) {
      result.className = "result bad";
      result.textContent = "not sent: " + e.message;
    }
  }

  $("cb-form").addEventListener("submit", (ev) => {
    ev.preventDefault();
    sendCallback({
      url: $("cb-url").value.trim(),
      fields: $("cb-fields").value,
      req_id: $("cb-reqid").value.trim(),
      method: $("cb-method").value.trim(),
      fault: $("cb-fault").value,
      ts_offset: parseInt($("cb-ts-offset").value || "0", 10) || 0,
      expect_status: $("cb-expect").value,
    }, $("cb-result"));
  });

  // ---------------------------------------------------------------- tunnels

  function tunnelRow(t) {
    const refused = t.status !== 200;
    return el("tr", { class: (t.clear_text_http ? "leak " : "") + (refused ? "refused" : ""),
                      "data-id": String(t.id) },
      el("td", null, String(t.id)),
      el("td", null, clock(t.time_ms)),
      el("td", { class: "c-target mono" }, t.target || t.connect),
      el("td", { class: "c-auth" }, t.proxy_authorization ? "present" : "absent"),
      el("td", { class: "c-status" }, t.status ? String(t.status) : "none"),
      el("td", { class: "c-outcome" }, t.outcome),
      el("td", null, String(t.bytes_up)),
      el("td", null, String(t.bytes_down)),
      el("td", { class: "c-clear" }, t.clear_text_http ? "YES" : "no"));
  }

  // One pending poll at most: each poll cancels the one pending before it
  // schedules the next.
  function scheduleTunnels(ms) {
    if (state.tunnelTimer) clearTimeout(state.tunnelTimer);
    state.tunnelTimer = null;
    if (!$("f-pause").checked && !$("tunnels").hidden) state.tunnelTimer = setTimeout(pollTunnels, ms);
  }

  async function pollTunnels() {
    state.tunnelTimer = null;
    try {
      const data = await api("/api/tunnels");
      const shown = data.tunnels.slice(0, MAX_ROWS);
      // Redrawn only when something changed, so that a selection survives.
      const text = JSON.stringify(shown);
      if (text !== state.tunnelsText) {
        state.tunnelsText = text;
        const tbody = $("tunnel-rows");
        tbody.textContent = "";
        for (const t of shown) tbody.appendChild(tunnelRow(t));
      }
      $("tunnel-note").textContent = "proxy on port " + data.proxy_port + " \u00b7 " + data.total +
          " in all" + (data.total > data.tunnels.length ? ", the newest " + data.tunnels.length + " kept" : "");
    } catch (e) {
      $("tunnel-note").textContent = "cannot list: " + e.message;
    } finally {
      scheduleTunnels(POLL_MS);
    }
  }

  for (const id of ["f-kind", "f-api", "f-verdict"]) $(id).addEventListener("change", restart);
  $("f-pause").addEventListener("change", () => {
    showLive();
    schedule(0);
    scheduleTunnels(0);
  });

  $("cb-fields").value = JSON.stringify({
    corpid: "corp-1", agentid: 1000001, call_type: 1, is_async: false,
    data: JSON.stringify({ event: "msg_arrived" }), job_info: "job", ability_id: "ability",
    notify_id: "00112233445566778899aabbccddeeff",
  });

  (async function start() {
    try {
      const info = await api("/api/info");
      state.info = "gateway on port " + info.gateway_port + " \u00b7 secret version " +
          info.secret_version + " \u00b7 keeps " + info.capacity;
      for (const name of info.apis) $("f-api").appendChild(el("option", { value: name }, name));
      for (const f of info.callback_faults) $("cb-fault").appendChild(el("option", { value: f }, f));
      if (info.proxy_port) {
        $("tunnels").hidden = false;
        scheduleTunnels(0);
      }
    } catch (e) {
      setStatus("cannot reach the simulator: " + e.message, true);
    }
    schedule(0);
  })();
})();
