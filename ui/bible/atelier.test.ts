import { describe, expect, it } from "vitest";
import { atelierPrompt, kindPhrase, parseFieldLines } from "./atelier";

const CHARACTER = ["Âge", "Rôle", "Apparence", "Voix", "Désir", "Faille"];

describe("parseFieldLines", () => {
  const label40 = "L".repeat(40);
  const label41 = "L".repeat(41);

  it.each<[string, string, Array<[string, string]>]>([
    ["a plain line names an existing field", "Rôle : pêcheuse", [["Rôle", "pêcheuse"]]],
    ["a dash bullet and a bold label fill the existing field", "- **Âge** : 32 ans", [["Âge", "32 ans"]]],
    ["other bullets, spaces around them", "  • voix: rauque\n–Désir : partir\n* FAILLE : la peur", [["Voix", "rauque"], ["Désir", "partir"], ["Faille", "la peur"]]],
    ["only one bullet is taken away", "- - Lieu : x", [["- Lieu", "x"]]],
    ["a field the entry lacks is proposed under its own name", "Lieu de naissance : Chioggia", [["Lieu de naissance", "Chioggia"]]],
    ["a numbered line keeps its number", "1. Rôle : pêcheuse", [["1. Rôle", "pêcheuse"]]],
    ["a label of 40 characters is a field", `${label40} : oui`, [[label40, "oui"]]],
    ["a label of 41 characters is not", `${label41} : non`, []],
    ["a line that starts with the colon is skipped", ": rien\n- : rien non plus", []],
    ["an empty value is skipped", "Âge :\nRôle :   ", []],
    ["lines without a colon are skipped", "Voici les champs.\n\nRôle — pêcheuse", []],
    ["the first colon splits; the rest is the value", "Voix : rauque : grave\r", [["Voix", "rauque : grave"]]],
    [
      "a repeated field keeps its first place and takes the last value",
      "Rôle : a\nÂge : 1\nrole : b",
      [["Rôle", "b"], ["Âge", "1"]],
    ],
    ["a model-given __proto__ is an ordinary field", "__proto__ : valeur\nconstructor : autre", [["__proto__", "valeur"], ["constructor", "autre"]]],
  ])("%s", (_what, text, expected) => {
    const result = parseFieldLines(text, CHARACTER);
    expect(Object.getPrototypeOf(result)).toBe(Object.prototype);
    expect(Object.entries(result)).toEqual(expected);
  });

  it("lets a later existing name win when two compare equal", () => {
    expect(Object.entries(parseFieldLines("AGE : 3", ["Âge", "age"]))).toEqual([["age", "3"]]);
  });
});

describe("the atelier's question", () => {
  it.each([
    ["character", "un personnage"],
    ["place", "un lieu"],
    ["object", "un objet"],
    ["faction", "une faction"],
  ] as const)("names a %s %s", (kind, phrase) => {
    expect(kindPhrase(kind)).toBe(phrase);
  });

  it("holds the description untouched and the field names in order", () => {
    const fields = Object.fromEntries(CHARACTER.map((name) => [name, ""]));
    expect(atelierPrompt({ kind: "faction", fields }, "Des passeurs.\nIls se taisent.")).toBe(
      "Voici la description d'une faction pour un roman :\n\nDes passeurs.\nIls se taisent.\n\nRemplissez ces champs : Âge, Rôle, Apparence, Voix, Désir, Faille. Une valeur courte et concrète par champ, en français. Si la description ne dit rien d'un champ, inventez quelque chose de plausible et cohérent avec le reste. Vous pouvez ajouter une ligne pour un champ qui manque et qui vous paraît nécessaire.",
    );
  });
});
