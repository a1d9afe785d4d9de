import { useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { useAssistantStore } from "../assistant/assistantStore";
import { ENTITY_KIND_LABELS } from "../data/kinds";
import type { Entity } from "../data/records";
import { useBibleStore } from "../data/stores/bibleStore";
import { useManuscriptStore } from "../data/stores/manuscriptStore";
import { printEntitySheet } from "../export/print";
import { DebouncedField } from "../widgets/DebouncedField";
import { ScreenSection } from "../widgets/ScreenSection";
import { AtelierPanel } from "./AtelierPanel";
import { CharacterInterview } from "./CharacterInterview";
import { editFields } from "./fieldEdits";
import { addField, removeField, renameRow, setRowValue } from "./fields";
import { LinkAdder } from "./LinkAdder";
import { openInManuscript } from "./openInManuscript";
import { RelationMap } from "./RelationMap";
import { StoredField, unlessBlank } from "./StoredField";
import { TagEditor } from "./TagEditor";
import { appearances, ENTITY_CREATE_LABELS, ENTITY_KIND_ORDER, entityLinks, knownTags } from "./universe";

export const EMPTY_UNIVERSE_TITLE = "Votre univers est encore vide";
export const EMPTY_UNIVERSE_TEXT =
  "Une fiche par personnage, lieu, objet ou faction. Dès que son nom apparaît dans un chapitre, ardel le repère.";
export const NO_SHEET_TITLE = "Aucune fiche ouverte";
export const NO_SHEET_TEXT = "Choisissez une fiche dans la colonne de gauche, ou créez-en une.";
export const NO_APPEARANCE =
  "Aucune apparition détectée. Le nom est cherché tel quel dans le texte des chapitres, à chaque sauvegarde.";

/** The universe view: the selected entry's sheet, or a card to start one. */
export function UniverseScreen() {
  const entity = useBibleStore((s) => s.entities.find((e) => e.id === s.entityId) ?? null);
  const hasEntities = useBibleStore((s) => s.entities.length > 0);

  if (!entity) return <NoSheet hasEntities={hasEntities} />;
  // One sheet per entry: its fields start from that entry's values, and a change
  // still pending in a field is handed on to that entry as the sheet goes.
  return <EntitySheet key={entity.id} entity={entity} />;
}

function NoSheet({ hasEntities }: { hasEntities: boolean }) {
  const projectId = useManuscriptStore((s) => s.projectId);
  return (
    <div className="flex min-h-0 flex-1 items-center justify-center overflow-y-auto p-8">
      <div className="sheet w-full max-w-[44ch] px-8 py-9 text-center">
        <h1 className="title-2">{hasEntities ? NO_SHEET_TITLE : EMPTY_UNIVERSE_TITLE}</h1>
        <p className="mt-2 text-sm leading-relaxed text-ink-70">{hasEntities ? NO_SHEET_TEXT : EMPTY_UNIVERSE_TEXT}</p>
        <div className="mt-6 grid grid-cols-2 gap-2">
          {ENTITY_KIND_ORDER.map((kind) => (
            <button
              key={kind}
              type="button"
              className={`btn ${kind === "character" ? "btn-primary" : "btn-secondary"}`}
              disabled={projectId === null}
              onClick={() => projectId !== null && void useBibleStore.getState().addEntity(projectId, kind)}
            >
              {ENTITY_CREATE_LABELS[kind]}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}

function EntitySheet({ entity }: { entity: Entity }) {
  const fresh = useBibleStore((s) => s.freshEntityId === entity.id);
  const known = useBibleStore(useShallow((s) => knownTags(s.entities)));
  const runtime = useAssistantStore((s) => s.runtime);
  // The sheet is drawn anew for each entry, so the tab starts on "fiche" for every one.
  const [tab, setTab] = useState<"sheet" | "interview">("sheet");
  const id = entity.id;
  const canInterview = runtime && entity.kind === "character";
  const shown = canInterview ? tab : "sheet";

  return (
    <div className="min-h-0 flex-1 overflow-y-auto px-8">
      <article className="mx-auto max-w-[62ch] pt-12 pb-24" data-entity-id={id}>
        <div className="flex items-center justify-between gap-4">
          <p className="eyebrow">{ENTITY_KIND_LABELS[entity.kind]}</p>
          <button
            type="button"
            className="btn btn-quiet"
            title="Imprimer cette fiche, ou l'enregistrer en PDF"
            onClick={() => {
              printEntitySheet(id).catch((err: unknown) => console.warn("impression impossible :", err));
            }}
          >
            imprimer
          </button>
        </div>
        <StoredField
          value={entity.name}
          onChange={unlessBlank((name) => useBibleStore.getState().patchEntity(id, { name }))}
          aria-label="Nom"
          rule={false}
          className="mt-2 font-display text-[2rem] leading-tight font-medium tracking-[-0.012em]"
          autoSelect={fresh}
          onAutoSelected={() => useBibleStore.getState().clearFresh()}
        />
        <DebouncedField
          multiline
          value={entity.summary ?? ""}
          onChange={(summary) => useBibleStore.getState().patchEntity(id, { summary })}
          placeholder="En une phrase."
          aria-label="Résumé"
          rule={false}
          className="mt-2 text-[0.9375rem] leading-relaxed text-ink-70 italic"
        />
        <div className="mt-5">
          <TagEditor tags={entity.tags} known={known} onChange={(tags) => useBibleStore.getState().setTags(id, tags)} />
        </div>
        {canInterview && (
          <div className="mt-6 flex gap-1" role="tablist">
            {(["sheet", "interview"] as const).map((face) => (
              <button
                key={face}
                type="button"
                role="tab"
                aria-selected={shown === face}
                className={`btn btn-quiet${shown === face ? " is-active" : ""}`}
                onClick={() => setTab(face)}
              >
                {face === "sheet" ? "fiche" : "lui parler"}
              </button>
            ))}
          </div>
        )}
        {shown === "interview" ? (
          <InterviewTab entity={entity} />
        ) : (
          <>
            <ScreenSection title="Fiche">
              <FieldRows entity={entity} />
            </ScreenSection>
            <ScreenSection title="Liens">
              <LinksCard entity={entity} />
            </ScreenSection>
            <ScreenSection title="Apparaît dans" tour="appearances">
              <Appearances entityId={id} />
            </ScreenSection>
          </>
        )}
      </article>
    </div>
  );
}

function FieldRows({ entity }: { entity: Entity }) {
  const [draft, setDraft] = useState("");
  const runtime = useAssistantStore((s) => s.runtime);
  const id = entity.id;

  const add = () => {
    const typed = draft;
    setDraft("");
    void editFields(id, (fields) => addField(fields, typed));
  };

  return (
    <div className="card px-5 py-4">
      {/* Rows go by place, not by name: renaming a field keeps its row, and the caret in it. */}
      {Object.entries(entity.fields).map(([name, value], index) => (
        <div key={index} className="group grid grid-cols-[10rem_1fr] gap-x-4 py-1.5" data-field-row={index}>
          <div className="flex min-w-0 items-start gap-1">
            <StoredField
              value={name}
              onChange={(typed) => editFields(id, (fields) => renameRow(fields, name, index, typed))}
              aria-label="Nom du champ"
              className="min-w-0 flex-1 py-0.5 text-sm text-ink-45"
            />
            <button
              type="button"
              className="icon-btn invisible shrink-0 group-hover:visible group-focus-within:visible"
              title="Retirer ce champ"
              aria-label={`Retirer le champ ${name}`}
              onClick={() => void editFields(id, (fields) => removeField(fields, name))}
            >
              ✕
            </button>
          </div>
          <DebouncedField
            multiline
            value={value}
            onChange={(next) => editFields(id, (fields) => setRowValue(fields, name, index, next))}
            aria-label={name}
            className="py-0.5 text-sm whitespace-pre-wrap"
          />
        </div>
      ))}
      <div className="grid grid-cols-[10rem_1fr] gap-x-4 pt-2">
        <input
          type="text"
          className="col-start-2 rounded-none border-b border-dashed border-ink-24 bg-transparent py-0.5 text-sm outline-none placeholder:text-ink-45 focus:border-ink-45"
          placeholder="Nouveau champ"
          aria-label="Nouveau champ"
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              add();
            } else if (event.key === "Escape") {
              setDraft("");
            }
          }}
          onBlur={add}
        />
      </div>
      {runtime && (
        <>
          <hr className="rule my-4" />
          <AtelierPanel entity={entity} onApply={(change) => void editFields(id, change)} />
        </>
      )}
    </div>
  );
}

/** The interview of a character; a kept answer becomes an idea under the character's name. */
function InterviewTab({ entity }: { entity: Entity }) {
  const { relations, entities } = useBibleStore(useShallow((s) => ({ relations: s.relations, entities: s.entities })));
  const others = entities.filter((e) => e.id !== entity.id);
  const keep = async (answer: string) => {
    const projectId = useManuscriptStore.getState().projectId;
    if (projectId === null) return;
    const noteId = await useBibleStore.getState().addNote(projectId, null);
    if (noteId === undefined) return;
    await useBibleStore.getState().patchNote(noteId, { title: entity.name, body: answer });
  };
  return <CharacterInterview entity={entity} relations={relations} others={others} onKeep={(answer) => void keep(answer)} />;
}

function LinksCard({ entity }: { entity: Entity }) {
  const { relations, entities } = useBibleStore(useShallow((s) => ({ relations: s.relations, entities: s.entities })));
  const links = entityLinks(entity.id, relations, entities);
  const others = entities.filter((e) => e.id !== entity.id);
  const select = (id: string) => useBibleStore.getState().selectEntity(id);

  return (
    <div className="card px-5 py-4">
      <RelationMap entity={entity} relations={relations} entities={entities} onSelect={select} />
      {links.length === 0 ? (
        <p className="text-sm text-ink-45">Aucun lien.</p>
      ) : (
        <ul className="flex flex-col">
          {links.map(({ relation, other }) => (
            <li key={relation.id} className="group flex items-center gap-2 py-1 text-sm" data-relation-id={relation.id}>
              <span className="text-ink-45">{relation.label}</span>
              <button
                type="button"
                className="min-w-0 truncate text-ink underline decoration-ink-24 underline-offset-4 hover:decoration-ink"
                onClick={() => select(other.id)}
              >
                {other.name}
              </button>
              <button
                type="button"
                className="icon-btn invisible ml-auto shrink-0 group-hover:visible group-focus-within:visible"
                title="Retirer ce lien"
                aria-label={`Retirer le lien ${relation.label} ${other.name}`}
                onClick={() => void useBibleStore.getState().removeRelation(relation.id)}
              >
                ✕
              </button>
            </li>
          ))}
        </ul>
      )}
      {others.length > 0 && (
        <LinkAdder
          others={others}
          onAdd={(otherId, label) => void useBibleStore.getState().addRelation(entity.id, otherId, label)}
        />
      )}
    </div>
  );
}

function Appearances({ entityId }: { entityId: string }) {
  const mentions = useBibleStore((s) => s.mentions);
  const nodes = useManuscriptStore((s) => s.nodes);
  const found = appearances(entityId, mentions, nodes);
  if (found.length === 0) return <p className="text-sm leading-relaxed text-ink-45">{NO_APPEARANCE}</p>;
  return (
    <div className="flex flex-wrap gap-2">
      {found.map((node) => (
        <button key={node.id} type="button" className="btn btn-secondary" onClick={() => openInManuscript(node.id)}>
          {node.title}
        </button>
      ))}
    </div>
  );
}
