import { describe, expect, it } from "vitest";
import type { ModelEntry } from "./engineClient";
import { pickModel, PROFILE_INTRO, PROFILE_TEXTS } from "./modelChoice";
import * as prompts from "./prompts";
import {
  ASSISTANT_RULES,
  DOSSIER_HEADER,
  GESTURE_LABELS,
  GESTURES,
  NO_INVENTION_RULE,
  assistantSystem,
  discussionSystemPrompt,
  gesturePrompt,
  withConsigne,
  wordsMorePrompt,
  type Gesture,
} from "./prompts";

const LEAD = "L'auteur ajoute une consigne, elle prime sur le reste : ";

// The gestures' fixed texts, written out here once more so a slip in either copy shows.
const CORRECT =
  "Corrigez l'orthographe, la grammaire, l'accord des temps et la ponctuation du passage suivant. Ne changez ni le style, ni le vocabulaire, ni l'ordre des phrases. Si le passage est déjà correct, rendez-le tel quel.";
const REPHRASE =
  "Réécrivez autrement le passage suivant, en gardant exactement le même sens, le même registre et le même temps. Une seule version.";
const WORDS_ASK = "Donnez six mots ou expressions qui pourraient remplacer « ";
const WORDS_TAIL =
  " » dans cette phrase sans en changer le sens. Un par ligne. Rien d'autre : pas de titre, pas de numérotation, pas de phrase d'introduction.";
const CONTINUE =
  "Continuez sur trois ou quatre phrases, dans le même style, au même temps et à la même personne. Ne répétez pas ce qui précède et ne résumez rien.";

// Untrimmed on purpose: the selection and the context go in as they are.
const selection = " la lagune\u202fgrise ";
const context = "Il pleuvait.\n la lagune\u202fgrise \n";
const dossier = "  Le manuscrit s'intitule « Deux ans de vacances ».\n\nBriant — personnage  ";
const trimmedDossier = dossier.trim();
const noInvention = `\n\n${NO_INVENTION_RULE}`;

function expectedPrompt(gesture: Gesture, withDossier: boolean): string {
  const piece = withDossier ? noInvention : "";
  switch (gesture) {
    case "correct":
      return `${CORRECT}\n\n${selection}`;
    case "rephrase":
      return `${REPHRASE}${piece}\n\n${selection}`;
    case "words":
      return `Voici une phrase :\n\n${context}\n\n${WORDS_ASK}${selection}${WORDS_TAIL}`;
    case "continue":
      return `Voici la fin d'un texte en cours :\n\n${context}\n\n${CONTINUE}${piece}`;
  }
}

const SETTINGS: Record<Gesture, { maxTokens: number; temperature: number }> = {
  correct: { maxTokens: 600, temperature: 0.2 },
  rephrase: { maxTokens: 600, temperature: 0.85 },
  words: { maxTokens: 120, temperature: 0.8 },
  continue: { maxTokens: 400, temperature: 0.85 },
};

describe("gesture prompts", () => {
  const cases = GESTURES.flatMap((gesture) =>
    [
      { dossier: "", consigne: undefined },
      { dossier: " \n ", consigne: "   " },
      { dossier, consigne: undefined },
      { dossier, consigne: "  plus sombre, au passé simple \n" },
      { dossier: "", consigne: "plus court" },
    ].map((c) => ({ gesture, ...c })),
  );

  it.each(cases)("$gesture with dossier $dossier and instruction $consigne", ({ gesture, dossier: d, consigne }) => {
    const withDossier = d.trim() !== "";
    const base = expectedPrompt(gesture, withDossier);
    const prompt = consigne && consigne.trim() ? `${base}\n\n${LEAD}${consigne.trim()}` : base;
    expect(gesturePrompt(gesture, { selection, context, dossier: d, consigne })).toEqual({
      system: withDossier ? `${ASSISTANT_RULES}\n\n${DOSSIER_HEADER}\n\n${trimmedDossier}` : ASSISTANT_RULES,
      prompt,
      ...SETTINGS[gesture],
    });
  });

  it("says not to invent only in rephrase (before the selection) and continue (at the end)", () => {
    const input = { selection, context, dossier };
    expect(gesturePrompt("rephrase", input).prompt.indexOf(NO_INVENTION_RULE)).toBeLessThan(
      gesturePrompt("rephrase", input).prompt.lastIndexOf(selection),
    );
    expect(gesturePrompt("continue", input).prompt.endsWith(NO_INVENTION_RULE)).toBe(true);
    expect(gesturePrompt("correct", input).prompt).not.toContain(NO_INVENTION_RULE);
    expect(gesturePrompt("words", input).prompt).not.toContain(NO_INVENTION_RULE);
    // With a blank dossier the continue prompt ends on its own last words.
    expect(gesturePrompt("continue", { selection, context, dossier: " " }).prompt.endsWith("ne résumez rien.")).toBe(true);
  });

  it("asks for more words without the writer's instruction", () => {
    const sections =
      "CONTRAIRES\ntrois mots de sens opposé\n\nCHAMP LEXICAL\nsix mots du même univers, pour nourrir le passage\n\nIMAGES\ntrois expressions imagées, métaphores ou comparaisons";
    const ask =
      "Le mot étudié est « " +
      selection +
      " ». Répondez en trois sections, avec ces titres exacts en majuscules, un mot ou une expression par ligne, sans numérotation et sans commentaire :";
    for (const d of ["", dossier]) {
      expect(wordsMorePrompt({ selection, context, dossier: d, consigne: "plus sombre" })).toEqual({
        system: assistantSystem(d),
        prompt: `Voici une phrase :\n\n${context}\n\n${ask}\n\n${sections}`,
        maxTokens: 300,
        temperature: 0.8,
      });
    }
  });

  it("labels the gestures in their order", () => {
    expect(GESTURES.map((g) => GESTURE_LABELS[g])).toEqual(["corriger", "reformuler", "un autre mot", "continuer"]);
  });
});

describe("system texts", () => {
  it.each([
    { dossier: undefined, expected: ASSISTANT_RULES },
    { dossier: "", expected: ASSISTANT_RULES },
    { dossier: " \n\t ", expected: ASSISTANT_RULES },
    { dossier: "  Passage en cours : « I ».\n", expected: `${ASSISTANT_RULES}\n\n${DOSSIER_HEADER}\n\nPassage en cours : « I ».` },
  ])("assistantSystem of $dossier", ({ dossier: d, expected }) => {
    expect(assistantSystem(d)).toBe(expected);
  });

  it("withConsigne adds a non-blank instruction, trimmed", () => {
    expect(withConsigne("P", undefined)).toBe("P");
    expect(withConsigne("P", " \n ")).toBe("P");
    expect(withConsigne("P", "  court ")).toBe(`P\n\n${LEAD}court`);
  });

  const ROLE =
    "Vous accompagnez un romancier de langue française pendant qu'il écrit. Vous êtes son interlocuteur, pas son remplaçant : vous posez des questions, vous proposez des pistes, vous discutez de sa scène avec lui. Vous n'écrivez de la prose de roman que s'il vous le demande, et jamais plus de quelques phrases.";
  const MANNER =
    "Répondez en français et brièvement — quelques phrases. Pas de liste à puces, pas de plan en trois points, sauf demande expresse. Ne récapitulez pas ce qu'il vient de dire avant de répondre.";
  const TEXT = "Voici où il en est de son texte :";

  it.each([
    { d: "", before: "", expected: [ROLE, MANNER] },
    { d: "  ", before: " \n ", expected: [ROLE, MANNER] },
    { d: ` ${trimmedDossier} `, before: "", expected: [ROLE, MANNER, `${DOSSIER_HEADER}\n\n${trimmedDossier}`, NO_INVENTION_RULE] },
    { d: "", before: "\n Il pleuvait. \n", expected: [ROLE, MANNER, `${TEXT}\n\nIl pleuvait.`] },
    {
      d: trimmedDossier,
      before: "Il pleuvait.",
      expected: [ROLE, MANNER, `${DOSSIER_HEADER}\n\n${trimmedDossier}`, NO_INVENTION_RULE, `${TEXT}\n\nIl pleuvait.`],
    },
  ])("discussionSystemPrompt with dossier $d and text $before", ({ d, before, expected }) => {
    expect(discussionSystemPrompt(d, before)).toBe(expected.join("\n\n"));
  });

  it("writes no curly apostrophe and no narrow or no-break space in any fixed text", () => {
    const texts: string[] = [];
    const collect = (value: unknown) => {
      if (typeof value === "string") texts.push(value);
      else if (value && typeof value === "object") Object.values(value).forEach(collect);
    };
    collect(prompts);
    collect({ PROFILE_INTRO, PROFILE_TEXTS });
    const input = { selection: "x", context: "y", dossier: "z", consigne: "w" };
    for (const g of GESTURES) collect(gesturePrompt(g, input));
    collect(wordsMorePrompt(input));
    collect(discussionSystemPrompt("z", "y"));
    expect(texts.length).toBeGreaterThan(20);
    for (const text of texts) expect(text).not.toMatch(/[\u2019\u00a0\u202f]/);
    // "—" and "…" are the single characters, never their ASCII stand-ins.
    expect(texts.join("\n")).not.toMatch(/ - |\.\.\./);
  });
});

describe("pickModel", () => {
  const entry = (id: string, installed: boolean, recommended: boolean): ModelEntry => ({
    id,
    label: id,
    repo: "r",
    file: `${id}.gguf`,
    profile: "standard",
    approxGb: 1,
    installed,
    recommended,
    partialBytes: 0,
    sizeBytes: 0,
  });
  const list = (...rows: Array<[string, boolean, boolean]>) => rows.map((r) => entry(...r));

  it.each([
    {
      name: "the running model when installed",
      models: list(["a", true, false], ["b", true, true]),
      status: { status: "running", modelId: "a" } as const,
      expected: "a",
    },
    {
      name: "the starting model when installed",
      models: list(["a", true, true], ["b", true, false]),
      status: { status: "starting", modelId: "b" } as const,
      expected: "b",
    },
    {
      name: "the recommended one when the running model is not installed",
      models: list(["a", false, false], ["b", true, false], ["c", true, true]),
      status: { status: "running", modelId: "a" } as const,
      expected: "c",
    },
    {
      name: "the recommended one when the running model is not in the list",
      models: list(["b", true, false], ["c", true, true]),
      status: { status: "running", modelId: "zz" } as const,
      expected: "c",
    },
    {
      name: "the first installed when none installed is recommended",
      models: list(["a", false, true], ["b", true, false], ["c", true, false]),
      status: { status: "off" } as const,
      expected: "b",
    },
    {
      name: "nothing when nothing is installed",
      models: list(["a", false, true], ["b", false, false]),
      status: { status: "running", modelId: "a" } as const,
      expected: null,
    },
    {
      name: "the recommended one after a failure",
      models: list(["a", true, false], ["b", true, true]),
      status: { status: "failed", message: "x" } as const,
      expected: "b",
    },
  ])("$name", ({ models, status, expected }) => {
    expect(pickModel(models, status)?.id ?? null).toBe(expected);
  });
});
