// "En parler": a conversation with the assistant about the open chapter, beside the editor.
// The writer says what blocks them; the answers can be kept as ideas or inserted at the cursor.
import { useEffect, useRef, useState } from "react";
import { useBibleStore } from "../data/stores/bibleStore";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { useViewStore } from "../data/stores/viewStore";
import { htmlToText } from "../data/text";
import { getCurrentEditor } from "../widgets/currentEditor";
import { CARET, answerToHtml, hasText } from "./answerText";
import { isStreaming, useAssistantStore } from "./assistantStore";
import { buildDossier } from "./dossier";
import type { Turn } from "./engineClient";
import { BEFORE_CURSOR_CHARS, DISCUSSION, lastChars, useDiscussionStore } from "./discussionStore";
import { insertAnswerHtml, saveEditor } from "./insertAnswer";
import { openRecords } from "./openRecords";
import { discussionSystemPrompt } from "./prompts";
import { textBetween } from "./selectionInput";
import { useSlotText } from "./useSlotText";

export const QUESTION_PLACEHOLDER = "Qu'est-ce qui vous arrête ?";
/** The title of an idea kept from the discussion when no chapter is open. */
export const KEPT_TITLE = "Discussion";

/**
 * The question's system text: the chapter's dossier and the text just before the cursor,
 * read from the live editor, or from the stored chapter when there is none.
 */
export function discussionSystem(): string {
  const { project, node } = openRecords();
  const editor = getCurrentEditor();
  let chapter: string;
  let before: string;
  if (editor) {
    const { doc, selection } = editor.state;
    chapter = textBetween(doc, 0, doc.content.size, "\n");
    before = textBetween(doc, 0, selection.from, "\n");
  } else {
    chapter = node ? htmlToText(node.content) : "";
    before = chapter;
  }
  const { entities, relations } = useBibleStore.getState();
  const dossier = buildDossier(project, node, chapter, entities, relations);
  return discussionSystemPrompt(dossier, lastChars(before, BEFORE_CURSOR_CHARS));
}

/** Keeps an answer as an idea of the open chapter, titled after it. */
async function keep(answer: string): Promise<void> {
  const { projectId, nodeId, node } = openRecords();
  if (projectId === null) return;
  const bible = useBibleStore.getState();
  const id = await bible.addNote(projectId, nodeId);
  if (id === undefined) return;
  await useBibleStore.getState().patchNote(id, { title: node ? node.title : KEPT_TITLE, body: answer });
}

/** Inserts an answer over the editor's selection (at the cursor when nothing is selected) and stores the chapter. */
async function insert(answer: string): Promise<void> {
  const editor = getCurrentEditor();
  const { nodeId } = openRecords();
  if (!editor || nodeId === null) return;
  const html = answerToHtml(answer);
  if (html === "") return;
  const { from, to } = editor.state.selection;
  insertAnswerHtml(editor, { from, to }, html);
  await saveEditor(editor, nodeId, (id, content, words) => useManuscriptStore.getState().saveContent(id, content, words));
}

interface DiscussionTurnProps {
  turn: Turn;
  streaming?: boolean;
  onKeep?: () => void;
  onInsert?: () => void;
}

/** One message of the conversation. */
export function DiscussionTurn({ turn, streaming = false, onKeep, onInsert }: DiscussionTurnProps) {
  if (turn.role === "user") {
    return (
      <div className="flex flex-col gap-1 px-1">
        <span className="eyebrow">vous</span>
        <p className="text-sm leading-relaxed break-words whitespace-pre-wrap text-ink-70">{turn.content}</p>
      </div>
    );
  }
  const blank = !hasText(turn.content);
  return (
    <div className="group flex flex-col gap-1">
      <div className="card flex flex-col gap-1 px-3 py-2.5" data-streaming={streaming ? "" : undefined}>
        <span className="eyebrow">ardel</span>
        {streaming && blank ? (
          <p className="text-sm text-ink-45 italic">il lit…</p>
        ) : (
          <p className="text-sm leading-relaxed break-words whitespace-pre-wrap text-ink">
            {turn.content}
            {streaming && <span className="text-ink-45">{CARET}</span>}
          </p>
        )}
      </div>
      {!streaming && (onKeep || onInsert) && (
        // Shown while the pointer is over the answer (or the keyboard is on its actions).
        <div className="flex gap-1 opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100">
          {onKeep && (
            <button type="button" className="btn btn-quiet" onClick={onKeep}>
              garder dans mes idées
            </button>
          )}
          {onInsert && (
            <button type="button" className="btn btn-quiet" onClick={onInsert}>
              insérer au curseur
            </button>
          )}
        </div>
      )}
    </div>
  );
}

/** Shown beside the editor while the view's panel is "discussion". */
export function DiscussionPanel() {
  const nodeId = useManuscriptStore((s) => s.nodeId);
  const history = useDiscussionStore((s) => s.history);
  const asking = useDiscussionStore((s) => s.asking);
  const generating = useAssistantStore((s) => s.generating);
  const thinking = useAssistantStore((s) => isStreaming(s, DISCUSSION));
  const streamed = useSlotText(DISCUSSION);
  const error = useAssistantStore((s) => s.error);
  const [question, setQuestion] = useState("");
  const bodyRef = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    useDiscussionStore.getState().attach(nodeId);
  }, [nodeId]);

  // Only the conversation scrolls: scrolling an element into view would move its clipped
  // ancestors too, and the editor beside it with them.
  useEffect(() => {
    const body = bodyRef.current;
    body?.scrollTo?.({ top: body.scrollHeight, behavior: "smooth" });
  }, [history.length, streamed]);

  // Only one answer streams at a time: while any runs, a question waits in its field.
  const busy = generating !== null || asking;
  const ask = () => {
    if (question.trim() === "" || busy) return;
    const system = discussionSystem();
    const text = question;
    setQuestion("");
    void useDiscussionStore.getState().send(text, system);
  };

  return (
    <aside className="panel flex h-full w-[24rem] shrink-0 flex-col print:hidden" aria-label="En parler">
      <div className="flex items-center justify-between px-4 pt-4 pb-3">
        <h2 className="eyebrow">en parler</h2>
        <button
          type="button"
          className="icon-btn"
          title="Fermer"
          aria-label="Fermer"
          onClick={() => useViewStore.getState().setPanel(null)}
        >
          ✕
        </button>
      </div>
      <div ref={bodyRef} className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-4 pb-4">
        {history.length === 0 && !thinking && (
          <div className="flex flex-col gap-3 text-sm leading-relaxed text-ink-45">
            <p>
              Dites-lui ce que vous cherchez. Ce qui cloche dans la scène, ce que vous n'arrivez pas à faire dire à
              quelqu'un, la direction que vous hésitez à prendre.
            </p>
            <p>
              Il ne connaît que ce chapitre et les fiches que vous avez remplies. Rien de cet échange n'est conservé —
              ce que vous voulez garder part dans vos <em className="text-ink-70">idées</em>.
            </p>
          </div>
        )}
        {history.map((turn, index) => (
          <DiscussionTurn
            key={index}
            turn={turn}
            onKeep={turn.role === "assistant" ? () => void keep(turn.content) : undefined}
            onInsert={turn.role === "assistant" ? () => void insert(turn.content) : undefined}
          />
        ))}
        {thinking && <DiscussionTurn turn={{ role: "assistant", content: streamed }} streaming />}
        {error !== null && <p className="text-xs leading-relaxed break-words whitespace-pre-wrap text-ink-70">{error}</p>}
      </div>
      <div className="flex flex-col gap-2 border-t border-ink-06 px-4 py-3">
        <textarea
          rows={2}
          className="well w-full resize-none px-3 py-2 text-sm leading-relaxed outline-none placeholder:text-ink-45"
          placeholder={QUESTION_PLACEHOLDER}
          aria-label="Question"
          value={question}
          onChange={(event) => setQuestion(event.target.value)}
          onKeyDown={(event) => {
            if (event.key !== "Enter" || event.shiftKey || event.nativeEvent.isComposing) return;
            event.preventDefault();
            ask();
          }}
        />
        <div className="flex items-center gap-1">
          <button type="button" className="btn btn-primary btn-compact" disabled={question.trim() === "" || busy} onClick={ask}>
            {thinking ? "il réfléchit…" : "demander"}
          </button>
          <span className="flex-1" />
          {history.length > 0 && (
            <button
              type="button"
              className="btn btn-quiet"
              disabled={busy}
              onClick={() => useDiscussionStore.getState().reset()}
            >
              repartir de zéro
            </button>
          )}
        </div>
      </div>
    </aside>
  );
}
