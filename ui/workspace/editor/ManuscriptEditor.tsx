import { useCallback, useEffect, useRef, useState } from "react";
import { Editor } from "@tiptap/core";
import { useManuscriptStore } from "../../data/stores/manuscriptStore";
import { useViewStore } from "../../data/stores/viewStore";
import { onBeforeClose } from "../../shell/ipc";
import { Autosave } from "./autosave";
import { setCurrentEditor } from "../../widgets/currentEditor";
import { manuscriptExtensions, savedText } from "./extensions";
import { keepCaretOnFocusLine } from "./focusCaret";
import { leaveAction } from "./leaveWatch";
import { loadContent } from "./loadContent";
import { readInSteps } from "./saveReading";
import { caretFromMargin, focusBeforePress } from "./marginClick";
import "./editor.css";

interface Live {
  editor: Editor;
  autosave: Autosave;
}

// Creates the editor once the component has mounted, and ties its saving to the store
// and to the window: the autosave, the store's hook that saves typed text before the
// open node is left or a version is restored, the store changes that make a waiting
// save wrong (a deleted node, a restored version), and the close of the window.
function useLiveEditor(): Live | null {
  const [live, setLive] = useState<Live | null>(null);

  useEffect(() => {
    const editor = new Editor({
      extensions: manuscriptExtensions(),
      // The editor's base rules are in editor.css, inside the page's one style sheet.
      injectCSS: false,
      editorProps: {
        attributes: { class: "manuscript", lang: "fr", spellcheck: "true" },
      },
    });
    const autosave = new Autosave({
      read: () => ({ html: editor.getHTML(), ...savedText(editor) }),
      readInSteps: () => readInSteps(editor),
      save: (id, html, words, text) => useManuscriptStore.getState().saveContent(id, html, words, text),
    });
    const onUpdate = () => autosave.changed();
    editor.on("update", onUpdate);

    const unhookStore = useManuscriptStore.getState().registerPendingSave(() => autosave.flush());
    const unwatch = useManuscriptStore.subscribe((next, prev) => {
      switch (leaveAction(prev, next, autosave.loaded?.id ?? null)) {
        case "flush":
          void autosave.flush();
          break;
        case "drop":
          autosave.discard();
          break;
        case "deleted":
          autosave.nodeDeleted();
          break;
        case "none":
          break;
      }
    });
    const unhookClose = onBeforeClose(() => autosave.flush());
    const onPageHide = () => void autosave.flush();
    window.addEventListener("pagehide", onPageHide);

    setLive({ editor, autosave });
    setCurrentEditor(editor);

    return () => {
      window.removeEventListener("pagehide", onPageHide);
      unhookClose();
      unwatch();
      unhookStore();
      editor.off("update", onUpdate);
      // The text is read before the editor is destroyed; the save itself runs on.
      void autosave.dispose();
      setCurrentEditor(null);
      setLive(null);
      editor.destroy();
    };
  }, []);

  return live;
}

/** The manuscript view's main column: the open chapter or scene, as a page. */
export function ManuscriptEditor() {
  const live = useLiveEditor();
  const nodeId = useManuscriptStore((s) => s.nodeId);
  const hasNode = useManuscriptStore((s) => s.nodeId !== null && s.nodes.some((n) => n.id === s.nodeId));
  const reloadToken = useManuscriptStore((s) => s.reloadToken);
  const focus = useViewStore((s) => s.focus);
  const scrollerRef = useRef<HTMLDivElement | null>(null);

  // Loading: whenever the open node or its reload token differs from what the editor
  // holds, the editor takes the node's stored text.
  useEffect(() => {
    if (!live || nodeId === null || !hasNode) return;
    const next = { id: nodeId, token: reloadToken };
    if (!live.autosave.needsLoad(next)) return;
    const node = useManuscriptStore.getState().nodes.find((n) => n.id === nodeId);
    if (!node) return;
    const changedNode = live.autosave.loaded?.id !== nodeId;
    void live.autosave.beginLoad(next);
    loadContent(live.editor, node.content);
    if (changedNode && scrollerRef.current) scrollerRef.current.scrollTop = 0;
  }, [live, nodeId, hasNode, reloadToken]);

  // Focus mode keeps the line being written at a fixed height of the scroller.
  useEffect(() => {
    if (!live || !focus) return;
    const { editor } = live;
    const align = () => {
      if (scrollerRef.current) keepCaretOnFocusLine(editor, scrollerRef.current);
    };
    // After the browser has laid out the change, so the caret's box is where it is.
    let frame = 0;
    const schedule = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(align);
    };
    editor.on("transaction", schedule);
    editor.on("focus", schedule);
    schedule();
    return () => {
      cancelAnimationFrame(frame);
      editor.off("transaction", schedule);
      editor.off("focus", schedule);
    };
  }, [live, focus]);

  // The editable element lives as long as the editor; it is placed in the page
  // whenever the page is shown (the layout differs in focus mode).
  const attach = useCallback(
    (host: HTMLDivElement | null) => {
      const dom = live?.editor.view.dom;
      if (host && dom && dom.parentElement !== host) host.appendChild(dom);
    },
    [live],
  );

  const onPageMouseDown = (event: React.MouseEvent) => {
    if (live) caretFromMargin(live.editor, event.nativeEvent);
  };
  // Ahead of the editor's own handling of the press, which would give it the focus.
  const onPageMouseDownCapture = (event: React.MouseEvent) => {
    if (live) focusBeforePress(live.editor, event.nativeEvent);
  };

  if (!hasNode) {
    return (
      <div className="flex min-h-0 w-full flex-1 items-center justify-center text-ink-45 print:hidden">
        Aucun chapitre ouvert.
      </div>
    );
  }

  // One tree for both layouts, so that entering or leaving focus mode never moves the
  // editable element (and the caret keeps its place and the keyboard focus).
  return (
    <div
      ref={scrollerRef}
      className={
        "manuscript-scroller min-h-0 w-full flex-1 overflow-y-auto print:hidden " + (focus ? "bg-surface" : "px-8")
      }
    >
      <div
        data-tour="editor"
        className={
          focus
            ? "mx-auto max-w-[68ch] px-10 pt-32 pb-[62vh]"
            : "sheet mx-auto my-8 min-h-[calc(100%-4rem)] max-w-[70ch] px-8 py-12 lg:px-14 lg:py-16"
        }
        onMouseDown={onPageMouseDown}
        onMouseDownCapture={onPageMouseDownCapture}
      >
        <div ref={attach} className="manuscript-host" />
      </div>
    </div>
  );
}
