import { describe, expect, it } from "vitest";
import type { Entity, Relation } from "../data/records";
import { entityRecord } from "../data/testing/records";
import { interviewSystemPrompt } from "./interview";

const VOICE =
  "Répondez à la première personne, comme vous parleriez vraiment : avec vos mots, vos silences, votre humeur. Vous pouvez refuser de répondre, mentir ou vous taire si cela vous ressemble. Vous ne sortez jamais du personnage, vous ne commentez jamais le roman de l'extérieur, et vous ne dites jamais que vous êtes une intelligence artificielle. Restez bref : quelques phrases, comme dans une conversation.";
const NO_INVENTION =
  "Si l'on vous interroge sur un point que votre fiche ne dit pas, répondez de façon évasive ou avouez que vous n'en savez rien plutôt que d'inventer des faits.";

const entity = entityRecord;

function relation(id: string, fromEntity: string, toEntity: string, label: string): Relation {
  return { id, fromEntity, toEntity, label, createdAt: "2025-01-01T00:00:00.000Z" };
}

describe("interviewSystemPrompt", () => {
  const jeanne = entity("j", "Jeanne");
  const paul = entity("p", "Paul");
  const lieu = entity("l", "La Lagune", { kind: "place" });

  it.each<[string, Entity, Relation[], Entity[], string[]]>([
    [
      "an empty sheet: the first line, an empty line and the two instructions",
      { ...jeanne, summary: "   ", fields: { Âge: "", Rôle: "  \n " } },
      [],
      [paul],
      ["Vous êtes Jeanne, un personnage de roman.", "", VOICE, NO_INVENTION],
    ],
    [
      "the summary and filled fields trimmed, blank fields left out, in order",
      { ...jeanne, summary: "  Une pêcheuse têtue. ", fields: { Âge: " 32 ", Rôle: " ", Voix: "rauque\n" } },
      [],
      [],
      [
        "Vous êtes Jeanne, un personnage de roman.",
        "Une pêcheuse têtue.",
        "Ce que l'on sait de vous :",
        "- Âge : 32",
        "- Voix : rauque",
        "",
        VOICE,
        NO_INVENTION,
      ],
    ],
    [
      "links from either end, in order; a link to a deleted entry or between others left out",
      jeanne,
      [
        relation("r1", "j", "p", "sœur de"),
        relation("r2", "gone", "j", "rivale de"),
        relation("r3", "l", "j", "abrite"),
        relation("r4", "p", "l", "habite"),
      ],
      [paul, lieu],
      ["Vous êtes Jeanne, un personnage de roman.", "Vos liens :", "- sœur de Paul", "- abrite La Lagune", "", VOICE, NO_INVENTION],
    ],
    [
      "only links to deleted entries: no heading",
      jeanne,
      [relation("r1", "j", "gone", "frère de")],
      [paul],
      ["Vous êtes Jeanne, un personnage de roman.", "", VOICE, NO_INVENTION],
    ],
  ])("%s", (_what, who, relations, others, lines) => {
    expect(interviewSystemPrompt(who, relations, others)).toBe(lines.join("\n"));
  });
});
