// Kinds of nodes and entries: how they nest, what they are called, and the
// fields a new entry starts with. The labels are shown to the writer.

import type { EntityKind, NodeKind } from "./records";

/** Average words on a printed page of a novel. */
export const WORDS_PER_PAGE = 250;

/** Shorter names or name pieces are too common to count as a mention. */
export const MENTION_MIN_CHARS = 3;

/** Which kinds may sit under each parent kind; "root" is the top of the manuscript. */
export const CHILD_KINDS: Readonly<Record<NodeKind | "root", readonly NodeKind[]>> = {
  root: ["part", "chapter"],
  part: ["chapter"],
  chapter: ["scene"],
  scene: [],
};

export const NODE_KIND_LABELS: Readonly<Record<NodeKind, string>> = {
  part: "Partie",
  chapter: "Chapitre",
  scene: "Scène",
};

/** Headings of the groups of the entry list. */
export const ENTITY_KIND_TITLES: Readonly<Record<EntityKind, string>> = {
  character: "Personnages",
  place: "Lieux",
  object: "Objets",
  faction: "Factions",
};

export const ENTITY_KIND_LABELS: Readonly<Record<EntityKind, string>> = {
  character: "Personnage",
  place: "Lieu",
  object: "Objet",
  faction: "Faction",
};

/** Field labels a new entry of each kind starts with, in order, each with an empty value. */
export const ENTITY_FIELD_TEMPLATES: Readonly<Record<EntityKind, readonly string[]>> = {
  character: ["Âge", "Rôle", "Apparence", "Voix", "Désir", "Faille"],
  place: ["Situation", "Atmosphère", "Époque"],
  object: ["Nature", "Origine", "Importance"],
  faction: ["Nature", "Territoire", "Objectif"],
};

/** The empty fields of a new entry of `kind`, in template order. */
export function templateFields(kind: EntityKind): Record<string, string> {
  const fields: Record<string, string> = {};
  for (const label of ENTITY_FIELD_TEMPLATES[kind]) fields[label] = "";
  return fields;
}

/** True when a node of `kind` may be placed under a parent of `parentKind` (null: the root). */
export function canNest(parentKind: NodeKind | null, kind: NodeKind): boolean {
  return CHILD_KINDS[parentKind ?? "root"].includes(kind);
}
