// What the assistant is told about the book before it writes a word about a passage: the
// manuscript and the chapter being written, then the story-bible entries the passage names,
// in the order it names them, and the links between those entries, all held to a budget so a
// small model's context is not drowned.
import type { Entity, EntityKind, Node, Project, Relation } from "../data/records";
import { detectMentions, mentionCandidates } from "../data/text";
import { isBlank } from "./prompts";

/** Size budget of the dossier, in characters (UTF-16 units, as every length here). */
export const DOSSIER_BUDGET = 1400;
/** Longest synopsis or entry summary. */
export const SUMMARY_LIMIT = 320;
/** Longest value of an entry's field. */
export const FIELD_LIMIT = 160;
/** Most fields shown per entry. */
export const MAX_FIELDS = 6;

/** The noun written after an entry's name. */
export const ENTITY_KIND_NOUNS: Record<EntityKind, string> = {
  character: "personnage",
  place: "lieu",
  object: "objet",
  faction: "faction",
};

const ELLIPSIS = "\u2026";

/**
 * The text on one line, white space runs made single spaces, cut to `limit` characters with
 * "…" when longer. A cut never splits a surrogate pair: half a pair would make the whole
 * request invalid text for the engine.
 */
export function clipText(text: string, limit: number): string {
  const flat = text.trim().replace(/\s+/g, " ");
  if (flat.length <= limit) return flat;
  let end = limit;
  const last = flat.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return flat.slice(0, end).trimEnd() + ELLIPSIS;
}

function sections(project: Project | null, node: Node | null): string[] {
  const out: string[] = [];
  if (project) {
    const genre = isBlank(project.genre) ? "" : `, ${project.genre!.trim()}`;
    out.push(`Le manuscrit s'intitule « ${project.title} »${genre}.`);
    if (!isBlank(project.synopsis)) out.push(clipText(project.synopsis!, SUMMARY_LIMIT));
  }
  if (node) {
    const title = node.title.trim();
    if (title !== "") out.push(`Passage en cours : « ${title} ».`);
    if (!isBlank(node.synopsis)) out.push(`Ce que ce passage doit faire : ${clipText(node.synopsis!, SUMMARY_LIMIT)}`);
  }
  return out;
}

/**
 * The entries that `around` names, by where they are first named (a plain, case-blind search
 * of their name and of each long-enough word of it); entries at the same place, and those
 * found by the mention rule but not by the plain search (placed last), keep the list's order.
 */
function mentionedInOrder(around: string, entities: readonly Entity[]): Entity[] {
  const ids = new Set(detectMentions(around, entities));
  if (ids.size === 0) return [];
  const haystack = around.toLowerCase();
  const placed = entities
    .filter((e) => ids.has(e.id))
    .map((entity, order) => {
      let place = Infinity;
      for (const candidate of mentionCandidates(entity.name)) {
        const at = haystack.indexOf(candidate.toLowerCase());
        if (at >= 0 && at < place) place = at;
      }
      return { entity, place, order };
    });
  placed.sort((a, b) => a.place - b.place || a.order - b.order);
  return placed.map((p) => p.entity);
}

function entryBlock(entity: Entity): string {
  const lines = [`${entity.name} — ${ENTITY_KIND_NOUNS[entity.kind]}`];
  if (!isBlank(entity.summary)) lines.push(clipText(entity.summary!, SUMMARY_LIMIT));
  const filled = Object.entries(entity.fields ?? {}).filter(([, value]) => typeof value === "string" && !isBlank(value));
  for (const [key, value] of filled.slice(0, MAX_FIELDS)) lines.push(`${key} : ${clipText(value, FIELD_LIMIT)}`);
  return lines.join("\n");
}

/**
 * The dossier of a passage: the manuscript, the chapter, the entries named in `around` as long
 * as they fit the budget, and the links among those entries. Empty when there is nothing to say.
 */
export function buildDossier(
  project: Project | null,
  node: Node | null,
  around: string,
  entities: readonly Entity[],
  relations: readonly Relation[],
): string {
  const heads = sections(project, node);
  let count = heads.join("\n").length;
  const blocks: string[] = [];
  const added = new Map<string, Entity>();
  // The first entry that does not fit ends the list: a later, smaller one is not tried, so
  // the dossier never skips over an entry the passage names earlier.
  for (const entity of mentionedInOrder(around, entities)) {
    const block = entryBlock(entity);
    if (count + block.length > DOSSIER_BUDGET) break;
    blocks.push(block);
    added.set(entity.id, entity);
    count += block.length;
  }
  const links: string[] = [];
  for (const relation of relations) {
    const from = added.get(relation.fromEntity);
    const to = added.get(relation.toEntity);
    if (from && to) links.push(`${from.name} ${relation.label} ${to.name}`);
  }
  if (links.length > 0) blocks.push(`Entre eux :\n${links.join("\n")}`);
  return [...heads, ...blocks].join("\n\n");
}
