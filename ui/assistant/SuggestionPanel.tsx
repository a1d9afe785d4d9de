// The side panel of a selection gesture: the passage, the answer streaming in, and what the
// writer does with it: write it over the passage (or after it, for "continuer"), ask again
// with an instruction, or let it go. For "un autre mot" the answer is a list of words, each
// one a button that puts it in place of the selected word.
import { useMemo, useState, type ReactNode } from "react";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { useViewStore } from "../data/stores/viewStore";
import { getCurrentEditor } from "../widgets/currentEditor";
import {
  isStreaming,
  PROPOSITION,
  PROPOSITION_MORE,
  slotText,
  useAssistantStore,
  type SelectionSuggestion,
} from "./assistantStore";
import { errorMessage } from "./engineClient";
import { CARET, hasText } from "./answerText";
import { applySuggestion, PASSAGE_CHANGED } from "./insertAnswer";
import { GESTURE_LABELS } from "./prompts";
import { useSlotText } from "./useSlotText";
import { parseWordList } from "./wordList";

export const CONSIGNE_PLACEHOLDER = "et si… plus court, moins d'adjectifs";

function close(): void {
  useAssistantStore.getState().clearSuggestion();
  useViewStore.getState().setPanel(null);
}

/**
 * Writes a text for the suggestion shown; closes once it is written or must not be. A passage
 * changed since the request is not written over: the panel stays and says so.
 */
async function apply(text: string): Promise<void> {
  try {
    const outcome = await applySuggestion(
      getCurrentEditor(),
      useAssistantStore.getState().suggestion,
      useManuscriptStore.getState().nodeId,
      text,
      (nodeId, html, words) => useManuscriptStore.getState().saveContent(nodeId, html, words),
    );
    if (outcome === "changed") useAssistantStore.setState({ error: PASSAGE_CHANGED });
    else if (outcome !== "none") close();
  } catch (err) {
    // The text is in the editor, whose autosave tries again; the writer is told it is not stored yet.
    useAssistantStore.setState({ error: errorMessage(err) });
  }
}

function Frame({ title, children, footer }: { title: string; children?: ReactNode; footer: ReactNode }) {
  return (
    <aside className="panel flex h-full w-[20rem] shrink-0 flex-col print:hidden" aria-label="Proposition">
      <div className="flex items-center justify-between px-4 pt-4 pb-3">
        <h2 className="eyebrow">{title}</h2>
        <button type="button" className="icon-btn" title="Fermer" aria-label="Fermer" onClick={close}>
          ✕
        </button>
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-4 pb-4">{children}</div>
      <div className="flex flex-col gap-2 border-t border-ink-06 px-4 py-3">{footer}</div>
    </aside>
  );
}

function ErrorLine({ error }: { error: string | null }) {
  if (error === null) return null;
  return <p className="text-sm leading-relaxed whitespace-pre-wrap text-ink-70">{error}</p>;
}

function LetGo() {
  return (
    <button type="button" className="btn btn-quiet" onClick={close}>
      laisser tomber
    </button>
  );
}

function WordLists({ suggestion, streaming }: { suggestion: SelectionSuggestion; streaming: boolean }) {
  const first = useSlotText(PROPOSITION);
  const second = useSlotText(PROPOSITION_MORE);
  const groups = useMemo(
    () => parseWordList(second === "" ? first : `${first}\n${second}`, suggestion.original),
    [first, second, suggestion.original],
  );
  const offerMore = !streaming && second === "" && hasText(first);

  return (
    <div className="flex flex-col gap-4">
      {groups.map((group) => (
        <section key={group.registre} className="flex flex-col gap-0.5">
          {groups.length > 1 && <h3 className="eyebrow mb-1">{group.titre}</h3>}
          {group.mots.map((word) => (
            <button key={word} type="button" className="row" onClick={() => void apply(word)}>
              {word}
            </button>
          ))}
        </section>
      ))}
      {streaming && <p className="row text-ink-45">…</p>}
      {offerMore && (
        <button type="button" className="btn btn-secondary btn-compact self-start" onClick={() => void useAssistantStore.getState().more()}>
          aller plus loin
        </button>
      )}
    </div>
  );
}

function Answer({ streaming }: { streaming: boolean }) {
  const text = useSlotText(PROPOSITION);
  return (
    <p className="font-prose text-[1.0625rem] leading-relaxed break-words whitespace-pre-wrap text-ink">
      {text}
      {streaming && <span className="text-ink-45">{CARET}</span>}
    </p>
  );
}

/** Shown beside the editor while the view's panel is "suggestion". */
export function SuggestionPanel() {
  const suggestion = useAssistantStore((s) => s.suggestion);
  const error = useAssistantStore((s) => s.error);
  // Only the shown answer's own request counts: another slot's stream may end first.
  const streamingFirst = useAssistantStore((s) => isStreaming(s, PROPOSITION));
  const streamingMore = useAssistantStore((s) => isStreaming(s, PROPOSITION_MORE));
  // Read at every piece of the stream: only whether the answer has begun.
  const firstBlank = useAssistantStore((s) => !hasText(slotText(s.output, PROPOSITION)));
  const [consigne, setConsigne] = useState(suggestion?.input.consigne ?? "");
  // The instruction field starts from the suggestion's own instruction whenever another
  // gesture or passage is shown; asking again keeps what the writer typed.
  const shownKey = suggestion && `${suggestion.gesture}\n${suggestion.nodeId}\n${suggestion.from}\n${suggestion.to}`;
  const [fieldKey, setFieldKey] = useState(shownKey);
  if (shownKey !== fieldKey) {
    setFieldKey(shownKey);
    setConsigne(suggestion?.input.consigne ?? "");
  }

  // A gesture that failed before it could make a suggestion (no model, a start that failed,
  // the model still starting) still says why.
  if (!suggestion) {
    if (error === null) return null;
    const footer = (
      <div className="flex justify-end">
        <LetGo />
      </div>
    );
    return (
      <Frame title="assistance" footer={footer}>
        <ErrorLine error={error} />
      </Frame>
    );
  }

  const { gesture } = suggestion;
  const streaming = streamingFirst || streamingMore;
  const refine = () => void useAssistantStore.getState().refine(consigne);

  const footer = (
    <>
      <input
        type="text"
        className="well w-full px-3 py-2 text-sm outline-none placeholder:text-ink-45"
        placeholder={CONSIGNE_PLACEHOLDER}
        aria-label="Consigne"
        value={consigne}
        onChange={(event) => setConsigne(event.target.value)}
        onKeyDown={(event) => {
          if (event.key !== "Enter" || event.nativeEvent.isComposing) return;
          event.preventDefault();
          if (!streamingFirst) refine();
        }}
      />
      <div className="flex flex-wrap items-center gap-1">
        {gesture !== "words" && (
          <button
            type="button"
            className="btn btn-primary btn-compact"
            disabled={streamingFirst || firstBlank}
            onClick={() => void apply(slotText(useAssistantStore.getState().output, PROPOSITION))}
          >
            {gesture === "continue" ? "insérer" : "remplacer"}
          </button>
        )}
        <button type="button" className="btn btn-secondary btn-compact" disabled={streamingFirst} onClick={refine}>
          {consigne.trim() === "" ? "une autre" : "relancer"}
        </button>
        <span className="flex-1" />
        <LetGo />
      </div>
    </>
  );

  return (
    <Frame title={GESTURE_LABELS[gesture]} footer={footer}>
      {gesture !== "continue" && (
        <div className="well px-3 py-2 text-sm leading-relaxed break-words whitespace-pre-wrap text-ink-70">
          {suggestion.original}
        </div>
      )}
      {gesture === "words" ? <WordLists suggestion={suggestion} streaming={streaming} /> : <Answer streaming={streamingFirst} />}
      <ErrorLine error={error} />
    </Frame>
  );
}
