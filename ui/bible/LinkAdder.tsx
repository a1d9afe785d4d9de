import { useState } from "react";
import type { Entity } from "../data/records";

export interface LinkAdderProps {
  /** The entries the open one may be linked to. */
  others: readonly Entity[];
  onAdd: (entityId: string, label: string) => void;
}

/** A new link: its label, the entry at its other end, and "lier". */
export function LinkAdder({ others, onAdd }: LinkAdderProps) {
  const [label, setLabel] = useState("");
  const [chosen, setChosen] = useState("");
  // An entry deleted while chosen is no longer a choice.
  const target = others.some((e) => e.id === chosen) ? chosen : "";
  const ready = label.trim() !== "" && target !== "";

  const add = () => {
    if (!ready) return;
    onAdd(target, label.trim());
    setLabel("");
    setChosen("");
  };

  return (
    <div className="mt-4 flex items-center gap-2 border-t border-ink-06 pt-4">
      <input
        type="text"
        className="min-w-0 flex-1 rounded-none border-b border-ink-12 bg-transparent py-1 text-sm outline-none placeholder:text-ink-45 focus:border-ink"
        placeholder="frère de, rival de…"
        aria-label="Nature du lien"
        value={label}
        onChange={(event) => setLabel(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            add();
          }
        }}
      />
      <select
        className="max-w-[12rem] truncate rounded-sm border-b border-ink-12 bg-transparent py-1 text-sm text-ink-70 outline-none"
        aria-label="Fiche liée"
        value={target}
        onChange={(event) => setChosen(event.target.value)}
      >
        <option value="">choisir…</option>
        {others.map((e) => (
          <option key={e.id} value={e.id}>
            {e.name}
          </option>
        ))}
      </select>
      <button type="button" className="btn btn-secondary btn-compact" disabled={!ready} onClick={add}>
        lier
      </button>
    </div>
  );
}
