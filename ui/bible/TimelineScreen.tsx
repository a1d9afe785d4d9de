import { memo, useMemo, useState, type DragEvent } from "react";
import { useShallow } from "zustand/react/shallow";
import type { Event } from "../data/records";
import { useBibleStore } from "../data/stores/bibleStore";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { DebouncedField } from "../widgets/DebouncedField";
import { openInManuscript } from "./openInManuscript";
import { StoredField, unlessBlank } from "./StoredField";
import { chapterTitles, deleteEventQuestion, dropSideAt, EVENT_DRAG_TYPE, storyOrder, type DropSide } from "./timeline";

export const TIMELINE_LEDE =
  "Ce qui arrive dans votre histoire, dans l'ordre où ça arrive — pas dans l'ordre où vous le racontez. Glissez un bloc pour le déplacer.";
export const EMPTY_STRIP = "Rien encore sur cette ligne.";
export const NO_EVENT_CHOSEN = "Choisissez un bloc pour le détailler.";
export const NO_CHAPTER = "Ce manuscrit n'a pas encore de chapitre.";

/** The timeline view: the events as blocks in story order, and the chosen one in detail. */
export function TimelineScreen() {
  const { events, eventId } = useBibleStore(useShallow((s) => ({ events: s.events, eventId: s.eventId })));
  const links = useBibleStore((s) => s.eventLinks);
  const nodes = useManuscriptStore((s) => s.nodes);
  const projectId = useManuscriptStore((s) => s.projectId);
  const ordered = useMemo(() => storyOrder(events), [events]);
  const chapters = useMemo(() => chapterTitles(links, nodes), [links, nodes]);
  const selected = events.find((e) => e.id === eventId) ?? null;

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <header className="shrink-0 px-8 pt-12">
        <h1 className="title-1">Chronologie</h1>
        <p className="lede mt-2 max-w-[62ch] text-ink-45">{TIMELINE_LEDE}</p>
      </header>
      <div className="shrink-0 overflow-x-auto px-8 pt-8 pb-4" data-tour="timeline">
        {ordered.length === 0 ? (
          <p className="text-sm text-ink-45">{EMPTY_STRIP}</p>
        ) : (
          <div className="relative -ml-2.5 flex w-max pr-8">
            <span aria-hidden="true" className="absolute top-[2px] right-0 left-2.5 h-px bg-ink-12" />
            {ordered.map((event) => (
              <EventBlock
                key={event.id}
                event={event}
                active={event.id === eventId}
                chapters={chapters.get(event.id)?.join(" · ") ?? ""}
              />
            ))}
          </div>
        )}
      </div>
      <div className="shrink-0 px-8 pb-2">
        <button
          type="button"
          className="btn btn-secondary"
          disabled={projectId === null}
          onClick={() => projectId !== null && void useBibleStore.getState().addEvent(projectId)}
        >
          Ajouter un événement
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-8 pt-6 pb-16">
        {selected ? (
          // One detail per event: a change still pending in a field lands on the event it was typed for.
          <EventDetail key={selected.id} event={selected} />
        ) : (
          <p className="text-sm text-ink-45">{NO_EVENT_CHOSEN}</p>
        )}
      </div>
    </div>
  );
}

export interface EventBlockProps {
  event: Event;
  active: boolean;
  /** Its chapters' titles, joined; empty when it has none. */
  chapters: string;
}

/** One event on the strip: a card that can be dragged before or after another. */
export const EventBlock = memo(function EventBlock({ event, active, chapters }: EventBlockProps) {
  const [side, setSide] = useState<DropSide | null>(null);
  const onSelect = () => useBibleStore.getState().selectEvent(event.id);

  const onDragStart = (e: DragEvent<HTMLDivElement>) => {
    e.dataTransfer.setData(EVENT_DRAG_TYPE, event.id);
    e.dataTransfer.effectAllowed = "move";
  };
  const onDragOver = (e: DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.dataTransfer.dropEffect = "move";
    const box = e.currentTarget.getBoundingClientRect();
    const next = dropSideAt(e.clientX, box.left, box.width);
    if (next !== side) setSide(next);
  };
  const onDragLeave = (e: DragEvent<HTMLDivElement>) => {
    const to = e.relatedTarget;
    if (to instanceof globalThis.Node && e.currentTarget.contains(to)) return;
    setSide(null);
  };
  const onDrop = (e: DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    const dragged = e.dataTransfer.getData(EVENT_DRAG_TYPE);
    const after = side === "after";
    setSide(null);
    if (dragged) void useBibleStore.getState().moveEvent(dragged, event.id, after);
  };

  return (
    // Blocks out of sight are neither laid out nor painted; the padding keeps the drop
    // marker, the shadow and the dot inside the block's own box.
    <div className="relative w-[calc(14rem+1.25rem)] shrink-0 px-2.5 pt-6 pb-5 [contain-intrinsic-size:auto_15.25rem_7rem] [content-visibility:auto]">
      <span aria-hidden="true" className="absolute top-0 left-[1.625rem] flex -translate-x-1/2 flex-col items-center">
        <span className={`block size-[5px] rounded-full ${active ? "bg-ink" : "bg-ink-45"}`} />
        <span className="block h-[19px] w-px bg-ink-12" />
      </span>
      <div
        id={`event-${event.id}`}
        className={`card card-interactive relative block w-full px-4 py-3 text-left${active ? " is-active" : ""}`}
        role="button"
        tabIndex={0}
        draggable
        data-event-id={event.id}
        onClick={onSelect}
        onKeyDown={(e) => {
          if (e.key === "Enter" || e.key === " ") {
            e.preventDefault();
            onSelect();
          }
        }}
        onDragStart={onDragStart}
        onDragOver={onDragOver}
        onDragLeave={onDragLeave}
        onDragEnd={() => setSide(null)}
        onDrop={onDrop}
      >
        {event.storyDate !== null && event.storyDate.trim() !== "" && (
          <p className="truncate text-xs text-ink-45" data-story-date="">
            {event.storyDate}
          </p>
        )}
        <p className={`title-2 text-[1.0625rem] break-words ${active ? "text-ink" : "text-ink-70"}`}>{event.title}</p>
        {chapters !== "" && <p className="mt-1 truncate text-xs text-ink-45">{chapters}</p>}
        {side !== null && <EventDropMarker side={side === "before" ? "left" : "right"} />}
      </div>
    </div>
  );
}, sameBlock);

/** A block shows neither the sort key nor the description: a reorder redraws none of them. */
function sameBlock(a: EventBlockProps, b: EventBlockProps): boolean {
  return (
    a.active === b.active &&
    a.chapters === b.chapters &&
    a.event.id === b.event.id &&
    a.event.title === b.event.title &&
    a.event.storyDate === b.event.storyDate
  );
}

/** Where a dragged block would land: a thin bar just outside the block's left or right edge. */
export function EventDropMarker({ side }: { side: "left" | "right" }) {
  return (
    <span
      aria-hidden="true"
      data-drop-marker={side}
      className={`pointer-events-none absolute inset-y-2 w-px bg-ink ${side === "left" ? "-left-2.5" : "-right-2.5"}`}
    />
  );
}

/** The chosen event: its date, title, description and chapters. */
export function EventDetail({ event }: { event: Event }) {
  const links = useBibleStore((s) => s.eventLinks);
  const nodes = useManuscriptStore((s) => s.nodes);
  const id = event.id;
  const chapters = nodes.filter((n) => n.kind !== "part");
  const linked = new Set(links.filter((l) => l.eventId === id).map((l) => l.nodeId));
  const patch = useBibleStore.getState().patchEvent;

  const onDelete = () => {
    if (!window.confirm(deleteEventQuestion(event.title))) return;
    void useBibleStore.getState().removeEvent(id);
  };

  return (
    <div className="max-w-[62ch]" data-event-detail={id}>
      <div className="grid grid-cols-[9rem_1fr] items-baseline gap-x-5">
        <DebouncedField
          value={event.storyDate ?? ""}
          onChange={(storyDate) => patch(id, { storyDate })}
          placeholder="quand ?"
          aria-label="Date dans l'histoire"
          className="text-sm text-ink-45"
        />
        <StoredField
          value={event.title}
          onChange={unlessBlank((title) => patch(id, { title }))}
          aria-label="Titre de l'événement"
          rule={false}
          className="font-display text-[1.5rem] leading-tight font-medium tracking-[-0.012em]"
        />
      </div>
      <DebouncedField
        multiline
        value={event.description ?? ""}
        onChange={(description) => patch(id, { description })}
        placeholder="Ce qui se passe."
        aria-label="Description"
        className="mt-5 text-[0.9375rem] leading-relaxed"
      />
      <section className="mt-8 border-t border-ink-06 pt-5">
        <h2 className="eyebrow mb-3">Chapitres concernés</h2>
        {chapters.length === 0 ? (
          <p className="text-sm text-ink-45">{NO_CHAPTER}</p>
        ) : (
          <>
            <div className="flex flex-wrap gap-2">
              {chapters.map((node) => {
                const on = linked.has(node.id);
                return (
                  <span key={node.id} className="inline-flex items-center gap-0.5" data-chapter={node.id}>
                    <button
                      type="button"
                      className={`btn btn-compact ${on ? "btn-primary" : "btn-secondary"}`}
                      aria-pressed={on}
                      onClick={() => void useBibleStore.getState().toggleEventNode(id, node.id)}
                    >
                      {node.title}
                    </button>
                    {on && (
                      <button
                        type="button"
                        className="icon-btn"
                        title="Ouvrir ce chapitre"
                        aria-label={`Ouvrir ${node.title}`}
                        onClick={() => openInManuscript(node.id)}
                      >
                        ↗
                      </button>
                    )}
                  </span>
                );
              })}
            </div>
            <p className="mt-3 text-xs text-ink-45">Cliquez un titre pour rattacher ou détacher ce chapitre.</p>
          </>
        )}
      </section>
      <button type="button" className="btn btn-quiet mt-8" onClick={onDelete}>
        Supprimer cet événement
      </button>
    </div>
  );
}
