import { useEffect, useRef, useState } from "react";
import type { Turn } from "../assistant/engineClient";
import { useSlotText } from "../assistant/useSlotText";
import type { Entity, Relation } from "../data/records";
import {
  INTERVIEW_FOLD_CHARS,
  INTERVIEW_MAX_TOKENS,
  INTERVIEW_TEMPERATURE,
  interviewIntro,
  interviewKeepNote,
  interviewRequestId,
  interviewSystemPrompt,
} from "./interview";
import { AssistantError, useMounted } from "./AssistantError";
import { ownGeneration, streamingElsewhere } from "./ownGeneration";

export interface CharacterInterviewProps {
  entity: Entity;
  relations: readonly Relation[];
  /** Every entry but this one. */
  others: readonly Entity[];
  onKeep: (answer: string) => void;
}

/**
 * The "lui parler" tab: the writer questions the character, who answers from its sheet. The
 * conversation is not stored; it lives as long as the tab shows this entry (the sheet is
 * drawn anew for another entry, and the tab goes when the writer returns to "fiche").
 */
export function CharacterInterview({ entity, relations, others, onKeep }: CharacterInterviewProps) {
  const id = interviewRequestId(entity.id);
  const [turns, setTurns] = useState<Turn[]>([]);
  const [draft, setDraft] = useState("");
  const [folded, setFolded] = useState<ReadonlySet<number>>(new Set());
  /** This interview's own request: asked (waiting for a model), then streaming. */
  const [asking, setAsking] = useState<"no" | "waiting" | "streaming">("no");
  // Redrawn at most once per frame, however fast the pieces come.
  const streamed = useSlotText(id);
  const alive = useMounted();
  const end = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLTextAreaElement>(null);

  const busy = asking !== "no";
  const shownStream = asking === "streaming" ? streamed : "";

  useEffect(() => {
    end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" });
  }, [turns.length, shownStream]);

  const ask = async () => {
    const question = draft.trim();
    if (!question || busy || streamingElsewhere(id)) return;
    const asked: Turn[] = [...turns, { role: "user", content: question }];
    setTurns(asked);
    setDraft("");
    // Every turn so far folds, the question included: the new answer reads alone.
    setFolded(new Set(asked.map((_, index) => index)));
    setAsking("waiting");
    input.current?.focus();
    const answer = await ownGeneration(
      {
        id,
        system: interviewSystemPrompt(entity, relations, others),
        messages: asked,
        options: { temperature: INTERVIEW_TEMPERATURE, maxTokens: INTERVIEW_MAX_TOKENS },
      },
      () => {
        if (alive.current) setAsking("streaming");
      },
    );
    // Another entry, or the other tab, since: this conversation is gone.
    if (!alive.current) return;
    setAsking("no");
    // Nothing sent (the error says why), or nothing said: the question stays alone. Text that
    // came before a failure is kept as the answer.
    const said = answer?.trim() ?? "";
    if (said) setTurns((now) => [...now, { role: "assistant", content: said }]);
  };

  const toggle = (index: number) =>
    setFolded((now) => {
      const next = new Set(now);
      if (next.has(index)) next.delete(index);
      else next.add(index);
      return next;
    });

  const [keepBefore, keepIdeas, keepAfter] = interviewKeepNote(entity.name);

  return (
    <div className="mt-8 flex flex-col gap-4" data-interview={entity.id}>
      {turns.length === 0 && !busy && (
        <div className="flex flex-col gap-2 text-sm leading-relaxed text-ink-45">
          <p>{interviewIntro(entity.name)}</p>
          <p>
            {keepBefore}
            <span className="text-ink-70">{keepIdeas}</span>
            {keepAfter}
          </p>
        </div>
      )}
      {turns.map((turn, index) => (
        <InterviewTurn
          key={index}
          turn={turn}
          name={entity.name}
          folded={folded.has(index)}
          onToggle={() => toggle(index)}
          onKeep={turn.role === "assistant" ? () => onKeep(turn.content) : undefined}
        />
      ))}
      {busy && <InterviewTurn turn={{ role: "assistant", content: shownStream }} name={entity.name} streaming />}
      <div ref={end} />
      <textarea
        ref={input}
        rows={2}
        className="well w-full resize-none px-3 py-2 text-sm"
        placeholder={"Que voulez-vous demander à " + entity.name + " ?"}
        aria-label="Question"
        value={draft}
        onChange={(event) => setDraft(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
            event.preventDefault();
            void ask();
          }
        }}
      />
      <div className="flex items-center gap-2">
        <button type="button" className="btn btn-primary" disabled={draft.trim() === "" || busy} onClick={() => void ask()}>
          {busy ? "il répond…" : "demander"}
        </button>
        {turns.length > 0 && (
          <button
            type="button"
            className="btn btn-quiet"
            disabled={busy}
            onClick={() => {
              setTurns([]);
              setFolded(new Set());
            }}
          >
            repartir de zéro
          </button>
        )}
      </div>
      <AssistantError />
    </div>
  );
}

export interface InterviewTurnProps {
  turn: Turn;
  /** The character's name, the heading of its answers. */
  name: string;
  streaming?: boolean;
  folded?: boolean;
  onToggle?: () => void;
  onKeep?: () => void;
}

/** One turn: the writer's question in a lighter ink, the character's answer on a card. */
export function InterviewTurn({ turn, name, streaming = false, folded = false, onToggle, onKeep }: InterviewTurnProps) {
  const canFold = onToggle !== undefined && turn.content.length > INTERVIEW_FOLD_CHARS;
  const isFolded = canFold && folded;
  const mine = turn.role === "user";
  const body =
    streaming && turn.content.trim() === "" ? (
      <p className="text-sm text-ink-45 italic">il cherche ses mots…</p>
    ) : (
      <p
        className={`text-sm leading-relaxed whitespace-pre-wrap${isFolded ? " line-clamp-2" : ""}${canFold ? " cursor-pointer" : ""}`}
        onClick={canFold ? onToggle : undefined}
      >
        {turn.content}
        {streaming && <span className="text-ink-45">▍</span>}
      </p>
    );
  return (
    <div
      className={mine ? "group text-ink-45" : "group card px-4 py-3 text-ink"}
      data-turn={turn.role}
      data-streaming={streaming || undefined}
      data-folded={isFolded || undefined}
    >
      <p className="mb-1 text-xs text-ink-45">{mine ? "vous" : name}</p>
      {body}
      {(canFold || (onKeep && !isFolded)) && (
        <div className="mt-1 flex gap-3 text-xs">
          {canFold && (
            <button type="button" className="text-ink-45 hover:text-ink" onClick={onToggle}>
              {isFolded ? "déplier" : "replier"}
            </button>
          )}
          {onKeep && !isFolded && (
            <button
              type="button"
              className="invisible text-ink-45 group-hover:visible group-focus-within:visible hover:text-ink"
              onClick={onKeep}
            >
              garder dans mes idées
            </button>
          )}
        </div>
      )}
    </div>
  );
}
