/*
 * Pairs each call with its answer by number, inside the page. invoke files a promise's resolve and
 * reject in pending under a fresh id, then posts the call as JSON text; __receive takes that entry
 * out when an answer bears the id, and settles the promise. Listening is such a call too, but the
 * handlers stay here, grouped by event name, and __receive hands them the payload. The link-click
 * handler also goes through invoke, while printing uses a channel of its own whose postMessage
 * returns the promise. Without the shell's message channel the script leaves the page untouched.
 */
#pragma once
// The script the shell puts into the page (top frame of our own origin, at document start):
// the page global window.__ardel (commands, events, the close hook), the opener's
// link-click handler, and printing through the shell. Answers and events arrive as one JSON
// text handed to __receive as a string argument, never as script.
namespace ardel::shell::gtk {

// The js delimiter lets the script hold a plain )" without ending the literal. Order matters:
// pending and listeners are filled before the message goes out, so that a prompt answer or event
// finds its entry, and emptied of it on failure. JSON.stringify writes id first, as salvage_id
// needs. Ids start at 2^40 at most (1,099,511,627,776, 13 digits), well below 2^53, where numbers
// stop being exact, and the 16 digits salvage_id reads. Handlers are copied before the loop, so
// one may call unlisten during it. A failing close hook is ignored; one that never settles holds
// __beforeClose back.
inline constexpr const char* kPageScript = R"js((() => {
  "use strict";
  if (window.__ardel) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ardel;
  if (!channel) return;
  // Calls of an earlier document of this view (before a reload) may still be answered: ids
  // start at a random point so that no call of this document takes one of theirs.
  let nextId = 1 + Math.floor(Math.random() * 2 ** 40);
  let nextListener = 1;
  const pending = new Map();
  const listeners = new Map();
  const closeHooks = new Set();
  const text = (e) => (typeof e === "string" ? e : String((e && e.message) || e));

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      let message;
      try {
        message = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) {
        reject(text(e));
        return;
      }
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(message);
      } catch (e) {
        pending.delete(id);
        reject(text(e));
      }
    });
  }

  function receive(batch) {
    let items;
    try {
      items = JSON.parse(batch);
    } catch (e) {
      return;
    }
    for (const m of items) {
      if (m.kind === "answer") {
        const p = pending.get(m.id);
        if (!p) continue;
        pending.delete(m.id);
        if (m.ok) p.resolve(m.value);
        else p.reject(m.error);
      } else if (m.kind === "event") {
        const handlers = listeners.get(m.event);
        if (!handlers) continue;
        for (const handler of [...handlers.values()]) {
          try {
            handler(m.payload);
          } catch (e) {
            console.error(e);
          }
        }
      }
    }
  }

  async function listen(event, handler) {
    const id = nextListener++;
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Map()));
    handlers.set(id, handler);
    try {
      await invoke("plugin:event|listen", { event: String(event), handler: id });
    } catch (e) {
      handlers.delete(id);
      throw e;
    }
    return id;
  }

  async function unlisten(event, id) {
    const handlers = listeners.get(event);
    if (handlers) handlers.delete(id);
    await invoke("plugin:event|unlisten", { event: String(event), eventId: id });
  }

  function onBeforeClose(hook) {
    closeHooks.add(hook);
    return () => closeHooks.delete(hook);
  }

  async function beforeClose() {
    await Promise.allSettled(
      [...closeHooks].map((hook) => {
        try {
          return Promise.resolve(hook());
        } catch (e) {
          return Promise.reject(e);
        }
      }),
    );
    return true;
  }

  Object.defineProperty(window, "__ardel", {
    value: Object.freeze({ invoke, listen, unlisten, onBeforeClose, __receive: receive, __beforeClose: beforeClose }),
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // Printing goes through the shell, which sets the paper of the page's format (the root's
  // data-page-format): print() answers a promise, settled once the print has run.
  const printChannel = window.webkit.messageHandlers.ardelPrint;
  if (printChannel) {
    window.print = () => printChannel.postMessage(document.documentElement.getAttribute("data-page-format") || "");
  }

  // Links that open in a new window go to the system's default handler, once.
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const target = e.target instanceof Element ? e.target.closest("a") : null;
    if (!target || !target.href) return;
    // A link in text being edited is the editor's: a click there follows no link, and an
    // editor that opens it does so through window.open, which reaches the system already.
    if (target.isContentEditable) return;
    if (!(target.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let url;
    try {
      url = new URL(target.href, window.location.href);
    } catch (err) {
      return;
    }
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    e.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch((err) => console.error(err));
  });
})();)js";

}  // namespace ardel::shell::gtk
