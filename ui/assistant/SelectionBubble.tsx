// The small bar that floats above a passage selected in the manuscript: "annoter" makes an
// idea anchored to the passage, and, where the local assistant exists, the four gestures ask it
// for a suggestion, shown in the suggestion panel.
import { useEffect, useState, useSyncExternalStore } from "react";
import type { Editor } from "@tiptap/core";
import { useBibleStore } from "../data/stores/bibleStore";
import { useViewStore } from "../data/stores/viewStore";
import { getCurrentEditor, subscribeCurrentEditor } from "../widgets/currentEditor";
import { useAssistantStore } from "./assistantStore";
import { openRecords } from "./openRecords";
import { GESTURE_LABELS, GESTURES, type Gesture } from "./prompts";
import { selectionInput, textBetween } from "./selectionInput";
import { trackRange } from "./trackedRange";

/** Where the bubble points: the middle of the selection's top edge, in window pixels. */
interface Place {
  left: number;
  top: number;
}

/** Gap between the bubble and the selection's top. */
const GAP = 10;

function placeOf(editor: Editor): Place | null {
  const { from, to, empty } = editor.state.selection;
  if (empty) return null;
  const start = editor.view.coordsAtPos(from);
  const end = editor.view.coordsAtPos(to);
  return { left: (start.left + end.left) / 2, top: Math.min(start.top, end.top) };
}

/** Mounted by the root outside focus mode; shows itself only over the manuscript editor. */
export function SelectionBubble() {
  const editor = useSyncExternalStore(subscribeCurrentEditor, getCurrentEditor);
  const inManuscript = useViewStore((s) => s.view === "manuscript" && !s.focus);
  const runtime = useAssistantStore((s) => s.runtime);
  const [place, setPlace] = useState<Place | null>(null);

  useEffect(() => {
    if (!editor || !inManuscript) return;
    const onSelection = () => setPlace(placeOf(editor));
    const onBlur = () => setPlace(null);
    // The bubble is fixed to the window: it follows the selection when the page scrolls.
    const onMove = () => setPlace((shown) => (shown && !editor.isDestroyed ? placeOf(editor) : shown));
    editor.on("selectionUpdate", onSelection);
    editor.on("blur", onBlur);
    window.addEventListener("scroll", onMove, true);
    window.addEventListener("resize", onMove);
    return () => {
      editor.off("selectionUpdate", onSelection);
      editor.off("blur", onBlur);
      window.removeEventListener("scroll", onMove, true);
      window.removeEventListener("resize", onMove);
      setPlace(null);
    };
  }, [editor, inManuscript]);

  if (!editor || !inManuscript || !place) return null;

  const ask = (gesture: Gesture) => {
    const { from, to } = editor.state.selection;
    const { project, node, nodeId } = openRecords();
    const { entities, relations } = useBibleStore.getState();
    const input = selectionInput(editor, project, node, entities, relations);
    // The answer comes after a while, and the writer may type meanwhile: the passage is
    // followed from now on, so that the answer goes where the passage has gone.
    const tracker = trackRange(editor, from, to);
    setPlace(null);
    useViewStore.getState().setPanel("suggestion");
    void useAssistantStore.getState().suggest(gesture, { from, to, nodeId, tracker }, input);
  };

  const annotate = async () => {
    const { projectId, nodeId } = openRecords();
    if (projectId === null || nodeId === null) return;
    const { from, to } = editor.state.selection;
    const text = textBetween(editor.state.doc, from, to, " ");
    setPlace(null);
    await useBibleStore.getState().addNote(projectId, nodeId, { from, to, text });
    useViewStore.getState().setView("notes");
  };

  return (
    <div
      role="toolbar"
      aria-label="Sélection"
      data-selection-bubble=""
      className="pop fixed z-30 flex items-center gap-0.5 p-1 print:hidden"
      style={{ left: place.left, top: place.top - GAP, transform: "translate(-50%, -100%)" }}
      // The editor keeps the focus and the selection while the bubble is pressed.
      onMouseDown={(event) => event.preventDefault()}
    >
      <button type="button" className="btn btn-quiet text-ink-70 hover:text-ink" onClick={() => void annotate()}>
        annoter
      </button>
      {runtime &&
        GESTURES.map((gesture) => (
          <button key={gesture} type="button" className="btn btn-quiet text-ink-70 hover:text-ink" onClick={() => ask(gesture)}>
            {GESTURE_LABELS[gesture]}
          </button>
        ))}
    </div>
  );
}
