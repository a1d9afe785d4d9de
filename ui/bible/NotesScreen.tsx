import { useState } from "react";
import type { Note } from "../data/records";
import { useBibleStore } from "../data/stores/bibleStore";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { DebouncedField } from "../widgets/DebouncedField";
import { effectiveFilter, listedNotes, UNTITLED_NOTE, type NoteFilter } from "./notes";
import { openInManuscript } from "./openInManuscript";

export const NO_NOTE = "Rien pour l'instant.";
export const NO_CHAPTER_NOTE = "Aucune idée rattachée à ce chapitre.";
export const DELETE_NOTE_QUESTION = "Supprimer cette idée ?";

/** The ideas view: the idea box, all ideas or those of the open chapter. */
export function NotesScreen() {
  const notes = useBibleStore((s) => s.notes);
  const projectId = useManuscriptStore((s) => s.projectId);
  const openNode = useManuscriptStore((s) => s.nodes.find((n) => n.id === s.nodeId) ?? null);
  const [filter, setFilter] = useState<NoteFilter>("all");
  const openId = openNode?.id ?? null;
  const shown = effectiveFilter(filter, openId);
  const listed = listedNotes(notes, filter, openId);

  const add = () => {
    if (projectId === null) return;
    void useBibleStore.getState().addNote(projectId, shown === "chapter" ? openId : null);
  };

  return (
    <div className="min-h-0 flex-1 overflow-y-auto px-8">
      <div className="mx-auto max-w-[62ch] pt-12 pb-24">
        <h1 className="title-1">Boîte à idées</h1>
        <div className="mt-5 flex flex-wrap items-center gap-1">
          <button
            type="button"
            className={`btn btn-quiet${shown === "all" ? " is-active" : ""}`}
            aria-pressed={shown === "all"}
            onClick={() => setFilter("all")}
          >
            toutes
          </button>
          {openNode && (
            <button
              type="button"
              className={`btn btn-quiet max-w-full truncate${shown === "chapter" ? " is-active" : ""}`}
              aria-pressed={shown === "chapter"}
              onClick={() => setFilter("chapter")}
            >
              liées à {openNode.title}
            </button>
          )}
        </div>
        <div className="mt-6 flex flex-col gap-4">
          {listed.length === 0 ? (
            <p className="text-sm text-ink-45">{shown === "chapter" ? NO_CHAPTER_NOTE : NO_NOTE}</p>
          ) : (
            // One card per idea: a change still pending in a field lands on the idea it was typed for.
            listed.map((note) => <NoteCard key={note.id} note={note} />)
          )}
        </div>
        <button type="button" className="btn btn-primary mt-6" disabled={projectId === null} onClick={add}>
          Ajouter une idée
        </button>
      </div>
    </div>
  );
}

/** One idea: its quoted passage, title, body and chapter. */
export function NoteCard({ note }: { note: Note }) {
  const nodes = useManuscriptStore((s) => s.nodes);
  const id = note.id;
  const chapters = nodes.filter((n) => n.kind !== "part");
  const node = note.nodeId !== null ? (nodes.find((n) => n.id === note.nodeId) ?? null) : null;
  const patch = useBibleStore.getState().patchNote;

  const onDelete = () => {
    if (!window.confirm(DELETE_NOTE_QUESTION)) return;
    void useBibleStore.getState().removeNote(id);
  };

  return (
    <article id={`note-${id}`} className="card group px-5 py-4" data-note-id={id}>
      {note.anchorText !== null && note.anchorText !== "" && (
        <blockquote className="well mb-3 px-3 py-2 text-xs whitespace-pre-wrap text-ink-45 italic">
          « {note.anchorText} »
        </blockquote>
      )}
      <div className="flex items-start gap-2">
        <DebouncedField
          value={note.title ?? ""}
          onChange={(title) => patch(id, { title })}
          placeholder={UNTITLED_NOTE}
          aria-label="Titre de l'idée"
          rule={false}
          className="title-2 min-w-0 flex-1"
        />
        <button
          type="button"
          className="icon-btn invisible shrink-0 group-hover:visible group-focus-within:visible"
          title="Supprimer cette idée"
          aria-label="Supprimer cette idée"
          onClick={onDelete}
        >
          ✕
        </button>
      </div>
      <DebouncedField
        multiline
        value={note.body}
        onChange={(body) => patch(id, { body })}
        placeholder="…"
        aria-label="Idée"
        rule={false}
        className="mt-2 text-[0.9375rem] leading-relaxed whitespace-pre-wrap"
      />
      <footer className="mt-3 flex items-center gap-3 text-xs text-ink-45">
        <select
          className="max-w-[16rem] truncate bg-transparent py-0.5 text-ink-70 outline-none"
          aria-label="Chapitre de l'idée"
          value={node && node.kind !== "part" ? node.id : ""}
          onChange={(event) => void patch(id, { nodeId: event.target.value || null })}
        >
          <option value="">libre</option>
          {chapters.map((n) => (
            <option key={n.id} value={n.id}>
              {n.title}
            </option>
          ))}
        </select>
        {node && (
          <button
            type="button"
            className="underline decoration-ink-24 underline-offset-4 hover:text-ink"
            onClick={() => openInManuscript(node.id)}
          >
            ouvrir
          </button>
        )}
      </footer>
    </article>
  );
}
