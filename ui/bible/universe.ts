// What the universe screens read out of the bible's lists: an entry's links, the
// known tags, the chapters an entry appears in, the mention counts of the list.

import type { Entity, EntityKind, Mention, Node, Relation } from "../data/records";

/** The kinds in the order of the list, the sheet's create buttons and the map. */
export const ENTITY_KIND_ORDER: readonly EntityKind[] = ["character", "place", "object", "faction"];

/** The create buttons of the empty universe. */
export const ENTITY_CREATE_LABELS: Readonly<Record<EntityKind, string>> = {
  character: "Un personnage",
  place: "Un lieu",
  object: "Un objet",
  faction: "Une faction",
};

/** The create buttons at the foot of the entry list. */
export const ENTITY_ADD_LABELS: Readonly<Record<EntityKind, string>> = {
  character: "Ajouter un personnage",
  place: "Ajouter un lieu",
  object: "Ajouter un objet",
  faction: "Ajouter une faction",
};

/** One link of an entry: a relation and the entry at its other end. */
export interface EntityLink {
  relation: Relation;
  other: Entity;
}

/**
 * The links of an entry, in the order of the relations: every relation that has it
 * at either end and whose other end still exists. A relation of an entry to itself
 * counts once, with the entry at its other end.
 */
export function entityLinks(entityId: string, relations: readonly Relation[], entities: readonly Entity[]): EntityLink[] {
  const byId = new Map(entities.map((e) => [e.id, e]));
  const links: EntityLink[] = [];
  for (const relation of relations) {
    let otherId: string;
    if (relation.fromEntity === entityId) otherId = relation.toEntity;
    else if (relation.toEntity === entityId) otherId = relation.fromEntity;
    else continue;
    const other = byId.get(otherId);
    if (other) links.push({ relation, other });
  }
  return links;
}

function byCodePoint(a: string, b: string): number {
  // Plain comparison of UTF-16 code units orders characters outside the first plane
  // after those inside it; code points keep their own order.
  const x = Array.from(a, (c) => c.codePointAt(0)!);
  const y = Array.from(b, (c) => c.codePointAt(0)!);
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    if (x[i] !== y[i]) return x[i]! - y[i]!;
  }
  return x.length - y.length;
}

/** Every tag of every entry, once, in ascending code-point order. */
export function knownTags(entities: readonly Entity[]): string[] {
  const tags = new Set<string>();
  for (const entity of entities) for (const tag of entity.tags) tags.add(tag);
  return [...tags].sort(byCodePoint);
}

/** The known tags an entry does not carry yet: what its tag input suggests. */
export function tagSuggestions(known: readonly string[], carried: readonly string[]): string[] {
  const have = new Set(carried);
  return known.filter((t) => !have.has(t));
}

/**
 * The nodes an entry is mentioned in, by their rank among their siblings; nodes of
 * different parents with equal ranks keep the order of the node list.
 */
export function appearances(entityId: string, mentions: readonly Mention[], nodes: readonly Node[]): Node[] {
  const ids = new Set(mentions.filter((m) => m.entityId === entityId).map((m) => m.nodeId));
  return nodes.filter((n) => ids.has(n.id)).sort((a, b) => a.position - b.position);
}

/** How many nodes mention each entry. */
export function mentionCounts(mentions: readonly Mention[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const m of mentions) counts.set(m.entityId, (counts.get(m.entityId) ?? 0) + 1);
  return counts;
}

/** The question asked before an entry is deleted. */
export function deleteEntityQuestion(name: string): string {
  return `Supprimer la fiche « ${name} » ?`;
}
