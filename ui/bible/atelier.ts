// The field filling's words and its reading of the model's answer: a description of an
// entry goes in, lines "Champ : valeur" come back, one proposed value per field.

import { ENTITY_KIND_LABELS } from "../data/kinds";
import type { Entity, EntityFields, EntityKind } from "../data/records";

/** Generation settings of a proposal. */
export const ATELIER_TEMPERATURE = 0.85;
export const ATELIER_MAX_TOKENS = 400;

/** A label longer than this is not a field name. */
export const MAX_LABEL_CHARS = 40;

export const ATELIER_SYSTEM =
  "Vous assistez un romancier de langue française. Vous répondez uniquement par des lignes de la forme « Champ : valeur », une par ligne, sans introduction, sans conclusion, sans liste à puces.";

/** The output slot of an entry's field filling: one per entry. */
export function atelierRequestId(entityId: string): string {
  return "atelier-" + entityId;
}

const ARTICLES: Readonly<Record<EntityKind, string>> = {
  character: "un",
  place: "un",
  object: "un",
  faction: "une",
};

/** "un personnage", "un lieu", "un objet", "une faction". */
export function kindPhrase(kind: EntityKind): string {
  return ARTICLES[kind] + " " + ENTITY_KIND_LABELS[kind].toLowerCase();
}

/** The question: the description, then the entry's field names in order. */
export function atelierPrompt(entity: Pick<Entity, "kind" | "fields">, description: string): string {
  return (
    "Voici la description d'" +
    kindPhrase(entity.kind) +
    " pour un roman :" +
    "\n\n" +
    description +
    "\n\n" +
    "Remplissez ces champs : " +
    Object.keys(entity.fields).join(", ") +
    ". Une valeur courte et concrète par champ, en français. Si la description ne dit rien d'un champ, inventez quelque chose de plausible et cohérent avec le reste. Vous pouvez ajouter une ligne pour un champ qui manque et qui vous paraît nécessaire."
  );
}

/** How two names are compared: without accents, spaces, punctuation or case ("**ÂGE**" is "age"). */
export function fieldKey(name: string): string {
  return name
    .normalize("NFD")
    .replace(/[^A-Za-z0-9]/g, "")
    .toLowerCase();
}

const BULLET = /^\s*[-–—•*]\s*/;

/**
 * The proposed values of an answer, by field name, in the order the lines first name them.
 * A label that compares equal to an existing field takes that field's name; another is a new
 * field, named as written. Lines without "Champ : valeur", with an empty value or a label
 * over 40 characters are skipped; a later line for the same field replaces the value.
 *
 * The model chooses the labels: they are collected in a Map and the object is built from
 * its entries, so no label ("__proto__" among them) is ever assigned onto a plain object.
 */
export function parseFieldLines(text: string, existing: readonly string[]): EntityFields {
  const names = new Map<string, string>();
  for (const name of existing) names.set(fieldKey(name), name);

  const found = new Map<string, string>();
  for (const raw of text.split("\n")) {
    const line = raw.replace(BULLET, "").trim();
    const colon = line.indexOf(":");
    if (colon <= 0) continue;
    const label = line.slice(0, colon).trim();
    const value = line.slice(colon + 1).trim();
    if (value === "" || label.length > MAX_LABEL_CHARS) continue;
    found.set(names.get(fieldKey(label)) ?? label, value);
  }
  return Object.fromEntries(found);
}
