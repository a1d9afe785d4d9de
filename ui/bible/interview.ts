// The character interview's words: the system text that makes the chat model answer as
// the character, from what the sheet says, and the texts of the tab around it.

import type { Entity, Relation } from "../data/records";

/** A finished turn longer than this (in UTF-16 units) can be folded to two lines. */
export const INTERVIEW_FOLD_CHARS = 180;

/** Generation settings of an answer. */
export const INTERVIEW_TEMPERATURE = 0.9;
export const INTERVIEW_MAX_TOKENS = 320;

/** The output slot of an entry's interview: one per entry. */
export function interviewRequestId(entityId: string): string {
  return "interview-" + entityId;
}

const VOICE =
  "Répondez à la première personne, comme vous parleriez vraiment : avec vos mots, vos silences, votre humeur. Vous pouvez refuser de répondre, mentir ou vous taire si cela vous ressemble. Vous ne sortez jamais du personnage, vous ne commentez jamais le roman de l'extérieur, et vous ne dites jamais que vous êtes une intelligence artificielle. Restez bref : quelques phrases, comme dans une conversation.";
const NO_INVENTION =
  "Si l'on vous interroge sur un point que votre fiche ne dit pas, répondez de façon évasive ou avouez que vous n'en savez rien plutôt que d'inventer des faits.";

/**
 * What the character knows of itself: its summary, its filled fields, its links to the
 * entries that still exist, then how to answer. Blank values are left out, the others trimmed.
 */
export function interviewSystemPrompt(entity: Entity, relations: readonly Relation[], others: readonly Entity[]): string {
  const lines = ["Vous êtes " + entity.name + ", un personnage de roman."];
  const summary = (entity.summary ?? "").trim();
  if (summary) lines.push(summary);

  const known = Object.entries(entity.fields).filter(([, value]) => value.trim() !== "");
  if (known.length > 0) {
    lines.push("Ce que l'on sait de vous :");
    for (const [name, value] of known) lines.push("- " + name + " : " + value.trim());
  }

  const byId = new Map(others.map((e) => [e.id, e]));
  const links: string[] = [];
  for (const relation of relations) {
    let otherId: string;
    if (relation.fromEntity === entity.id) otherId = relation.toEntity;
    else if (relation.toEntity === entity.id) otherId = relation.fromEntity;
    else continue;
    const other = byId.get(otherId);
    if (other) links.push("- " + relation.label + " " + other.name);
  }
  if (links.length > 0) lines.push("Vos liens :", ...links);

  lines.push("", VOICE, NO_INVENTION);
  return lines.join("\n");
}

/** The first paragraph shown before the first question. */
export function interviewIntro(name: string): string {
  return (
    "Quand vous ne savez plus ce que " +
    name +
    " ferait, demandez-le-lui. Il vous répond avec ce que sa fiche contient, et reste évasif sur ce qu'elle ne dit pas — c'est une façon d'entendre sa voix avant de l'écrire, pas un oracle."
  );
}

/** The second paragraph, in three pieces: the middle word is set off. */
export function interviewKeepNote(name: string): [before: string, ideas: string, after: string] {
  return [
    "Rien de cet échange n'est conservé. Une réponse que vous voulez garder part dans vos ",
    "idées",
    ", à son nom : c'est du matériau pour plus tard, pas une description de lui. Ce qui décrit " +
      name +
      " s'écrit dans sa fiche, par vous.",
  ];
}
