import { memo, useState, type ReactNode } from "react";
import { useShallow } from "zustand/react/shallow";
import { ENTITY_KIND_TITLES } from "../data/kinds";
import type { Entity } from "../data/records";
import { useBibleStore } from "../data/stores/bibleStore";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { formatCount } from "../widgets/format";
import { deleteEntityQuestion, ENTITY_ADD_LABELS, ENTITY_KIND_ORDER, knownTags, mentionCounts } from "./universe";

export const EMPTY_LIST_TEXT =
  "Rien encore. Une fiche créée ici est ensuite repérée automatiquement dans le texte des chapitres.";

/** What the list says when part of the bible could not be read. */
export function loadErrorText(error: string): string {
  return `Une partie de l'univers n'a pas pu être lue. Vos fiches ne sont pas perdues — ne créez rien avant d'avoir relancé ardel. (${error})`;
}

/** The sentence of a tag filter that no entry matches. */
export function noTagText(tag: string): string {
  return `Aucune fiche ne porte « ${tag} ».`;
}

/** The universe view's sidebar list: the entries by kind, with a tag filter. */
export function EntityList() {
  const { entities, entityId, mentions, loadError } = useBibleStore(
    useShallow((s) => ({ entities: s.entities, entityId: s.entityId, mentions: s.mentions, loadError: s.loadError })),
  );
  const projectId = useManuscriptStore((s) => s.projectId);
  const [filter, setFilter] = useState<string | null>(null);

  const known = knownTags(entities);
  // The filter's own button stays while it is on, so a filter whose last entry lost the tag can still be lifted.
  const tagButtons = filter !== null && !known.includes(filter) ? [...known, filter] : known;
  const listed = filter === null ? entities : entities.filter((e) => e.tags.includes(filter));
  const counts = mentionCounts(mentions);

  let body: ReactNode = null;
  if (listed.length > 0) {
    body = ENTITY_KIND_ORDER.map((kind) => {
      const ofKind = listed.filter((e) => e.kind === kind);
      if (ofKind.length === 0) return null;
      return (
        <div key={kind} className="mb-3">
          <h3 className="eyebrow px-3 pt-1 pb-1.5">{ENTITY_KIND_TITLES[kind]}</h3>
          {ofKind.map((entity) => (
            <EntityRow key={entity.id} entity={entity} active={entity.id === entityId} count={counts.get(entity.id) ?? 0} />
          ))}
        </div>
      );
    });
  } else if (filter !== null && entities.length > 0) {
    body = <p className="px-2 text-xs leading-relaxed text-ink-45">{noTagText(filter)}</p>;
  } else if (loadError === null) {
    body = <p className="px-2 text-xs leading-relaxed text-ink-45">{EMPTY_LIST_TEXT}</p>;
  }

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="min-h-0 flex-1 overflow-y-auto px-2 py-2">
        {tagButtons.length > 0 && (
          <div className="mb-3 flex flex-wrap gap-1 px-1" role="group" aria-label="Filtrer par étiquette">
            {tagButtons.map((tag) => (
              <button
                key={tag}
                type="button"
                className={`btn btn-quiet${filter === tag ? " is-active" : ""}`}
                aria-pressed={filter === tag}
                onClick={() => setFilter(filter === tag ? null : tag)}
              >
                {tag}
              </button>
            ))}
          </div>
        )}
        {loadError !== null && (
          <p className="mb-3 px-2 text-xs leading-relaxed text-ink-70">{loadErrorText(loadError)}</p>
        )}
        {body}
      </div>
      <hr className="rule" />
      <div className="grid grid-cols-1 gap-1 p-2">
        {ENTITY_KIND_ORDER.map((kind) => (
          <button
            key={kind}
            type="button"
            className="btn btn-secondary btn-compact w-full"
            disabled={projectId === null}
            onClick={() => projectId !== null && void useBibleStore.getState().addEntity(projectId, kind)}
          >
            {ENTITY_ADD_LABELS[kind]}
          </button>
        ))}
      </div>
    </div>
  );
}

const EntityRow = memo(function EntityRow({ entity, active, count }: { entity: Entity; active: boolean; count: number }) {
  const onDelete = () => {
    if (!window.confirm(deleteEntityQuestion(entity.name))) return;
    void useBibleStore.getState().removeEntity(entity.id);
  };
  return (
    <div className={`row group${active ? " is-active" : ""}`} data-entity-row={entity.id}>
      <button
        type="button"
        className="min-w-0 flex-1 truncate text-left"
        onClick={() => useBibleStore.getState().selectEntity(entity.id)}
      >
        {entity.name}
      </button>
      <span className="shrink-0 text-xs tabular-nums text-ink-45 group-hover:hidden group-focus-within:hidden" data-mentions="">
        {count > 0 ? formatCount(count) : ""}
      </span>
      <button
        type="button"
        className="icon-btn hidden shrink-0 group-hover:inline-flex group-focus-within:inline-flex"
        title="Supprimer"
        aria-label={`Supprimer ${entity.name}`}
        onClick={onDelete}
      >
        ✕
      </button>
    </div>
  );
});
