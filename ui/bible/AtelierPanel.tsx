import { useState } from "react";
import { singleTurn } from "../assistant/engineClient";
import type { Entity, EntityFields } from "../data/records";
import { useBibleStore } from "../data/stores/bibleStore";
import {
  ATELIER_MAX_TOKENS,
  ATELIER_SYSTEM,
  ATELIER_TEMPERATURE,
  atelierPrompt,
  atelierRequestId,
  parseFieldLines,
} from "./atelier";
import { AssistantError, useMounted } from "./AssistantError";
import type { FieldsChange } from "./fieldEdits";
import { ownGeneration, streamingElsewhere } from "./ownGeneration";

export interface AtelierPanelProps {
  entity: Entity;
  /**
   * Stores kept values: a change computed from the fields as they stand when it is stored,
   * so a value still on its way from the field the writer just left is not written over.
   */
  onApply: (change: FieldsChange) => void;
}

/** The proposed values overlaid on the fields; a name the entry lacks comes at the end. */
function overlay(fields: EntityFields, proposed: readonly (readonly [string, string])[]): EntityFields {
  const next = new Map(Object.entries(fields));
  for (const [name, value] of proposed) next.set(name, value);
  return Object.fromEntries(next);
}

/**
 * At the foot of the "Fiche" card: the writer describes the entry, the chat model proposes a
 * value for each field, and the writer keeps them one by one or all at once. Nothing reaches
 * the sheet before it is kept. The panel is drawn anew for another entry.
 */
export function AtelierPanel({ entity, onApply }: AtelierPanelProps) {
  const id = atelierRequestId(entity.id);
  const [open, setOpen] = useState(false);
  const [description, setDescription] = useState("");
  const [proposal, setProposal] = useState<Array<[string, string]> | null>(null);
  const [kept, setKept] = useState<ReadonlySet<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const alive = useMounted();

  const propose = async () => {
    const text = description.trim();
    if (!text || busy || streamingElsewhere(id)) return;
    setProposal(null);
    setBusy(true);
    const answer = await ownGeneration(
      {
        id,
        system: ATELIER_SYSTEM,
        messages: singleTurn(atelierPrompt(entity, text)),
        options: { temperature: ATELIER_TEMPERATURE, maxTokens: ATELIER_MAX_TOKENS },
      },
      () => {},
    );
    // Another entry since: this proposal is not for it.
    if (!alive.current) return;
    setBusy(false);
    if (answer === null || answer.trim() === "") return;
    // The field names as they stand now: the writer may have renamed one meanwhile.
    const now = useBibleStore.getState().entities.find((e) => e.id === entity.id)?.fields ?? entity.fields;
    setProposal(Object.entries(parseFieldLines(answer, Object.keys(now))));
    setKept(new Set());
  };

  const keep = (entries: Array<[string, string]>) => {
    if (entries.length === 0) return;
    onApply((fields) => overlay(fields, entries));
    setKept((now) => new Set([...now, ...entries.map(([name]) => name)]));
  };

  if (!open) {
    return (
      <button type="button" className="btn btn-secondary" onClick={() => setOpen(true)}>
        remplir à partir d'une description
      </button>
    );
  }

  return (
    <div className="flex flex-col gap-3" data-atelier={entity.id}>
      <textarea
        rows={3}
        className="well w-full resize-none px-3 py-2 text-sm"
        placeholder={"Décrivez " + entity.name + " en deux ou trois phrases."}
        aria-label="Description"
        value={description}
        onChange={(event) => setDescription(event.target.value)}
      />
      <div className="flex items-center gap-2">
        <button type="button" className="btn btn-primary" disabled={description.trim() === "" || busy} onClick={() => void propose()}>
          {busy ? "elle réfléchit…" : "proposer"}
        </button>
        <button
          type="button"
          className="btn btn-quiet"
          onClick={() => {
            setOpen(false);
            setProposal(null);
          }}
        >
          fermer
        </button>
      </div>
      <AssistantError />
      {proposal && (
        <div className="well flex flex-col gap-2 px-4 py-3" data-proposal>
          {proposal.map(([name, value]) => {
            const done = kept.has(name);
            return (
              <div key={name} className="grid grid-cols-[10rem_1fr] gap-x-4 text-sm" data-proposed={name}>
                <span className="text-xs text-ink-45">{name}</span>
                <span className="flex items-start gap-2">
                  <span className={`min-w-0 flex-1 whitespace-pre-wrap ${done ? "text-ink-45 line-through" : "text-ink-70"}`}>{value}</span>
                  {!done && (
                    <button type="button" className="btn btn-quiet shrink-0" onClick={() => keep([[name, value]])}>
                      garder
                    </button>
                  )}
                </span>
              </div>
            );
          })}
          <div>
            <button type="button" className="btn btn-primary" onClick={() => keep(proposal)}>
              tout garder
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
