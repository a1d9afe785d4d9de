import { describe, expect, it } from "vitest";
import { cleanWordLine, normalizeWord, parseWordList, sectionOfLine } from "./wordList";

describe("normalizeWord", () => {
  it.each([
    ["Éphémère", "ephemere"],
    ["**Champ  lexical** :", "champ lexical"],
    ["__Métaphores__", "metaphores"],
    ["### Images", "images"],
    ["`code`", "code"],
    ["CONTRAIRES :", "contraires"],
    ["Synonymes —", "synonymes"],
    ["fin...", "fin"],
    ["mot -–—:.", "mot"],
    ["  deux\t\tmots  ", "deux mots"],
    // Only a final run goes: marks inside stay.
    ["a:b", "a:b"],
    ["", ""],
  ])("%j gives %j", (input, expected) => {
    expect(normalizeWord(input)).toBe(expected);
  });
});

describe("sectionOfLine", () => {
  it.each([
    ["CONTRAIRES", "contraires"],
    ["Contraires :", "contraires"],
    ["**Antonymes**", "contraires"],
    ["CHAMP LEXICAL", "champ"],
    ["Champ sémantique :", "champ"],
    ["champlexical", "champ"],
    ["Mots associés", "champ"],
    ["IMAGES", "images"],
    ["Expressions imagées :", "images"],
    ["Figures de style", "images"],
    ["Synonymes", "synonymes"],
    ["Équivalents :", "synonymes"],
    ["Autres mots", "synonymes"],
    // Not a heading of the table.
    ["ÉTYMOLOGIE", null],
    ["contraires à la raison", null],
    ["", null],
    ["   ", null],
    // A heading is short: past 40 characters a line is text, whatever it says.
    [`images${" ".repeat(40)}x`, null],
  ])("%j is %j", (line, expected) => {
    expect(sectionOfLine(line)).toBe(expected);
  });
});

describe("cleanWordLine", () => {
  it.each([
    ["1. averse", "averse"],
    ["12) giboulée", "giboulée"],
    ["- crachin", "crachin"],
    ["– bruine", "bruine"],
    ["— ondée", "ondée"],
    ["• déluge", "déluge"],
    ["* **trombe**", "trombe"],
    ["2] orage", "orage"],
    // Only closing brackets open a list line.
    ["(a) orage", "(a) orage"],
    ["« pluie fine »", "pluie fine"],
    ['"pluie fine".', "pluie fine"],
    ["' pluie ',", "pluie"],
    ["`rincée`;", "rincée"],
    ["une_averse", "uneaverse"],
    // The apostrophe inside a word stays.
    ["l'averse", "l'averse"],
    ["3", ""],
  ])("%j gives %j", (line, expected) => {
    expect(cleanWordLine(line)).toBe(expected);
  });
});

describe("parseWordList", () => {
  it("reads six numbered lines as one synonymes group without the numbers", () => {
    const answer = "1. averse\n2. giboulée\n3. ondée\n4. bruine\n5. crachin\n6. déluge";
    expect(parseWordList(answer, "pluie")).toEqual([
      { registre: "synonymes", titre: "synonymes", mots: ["averse", "giboulée", "ondée", "bruine", "crachin", "déluge"] },
    ]);
  });

  it("leaves out the selected word, whatever its case and accents", () => {
    expect(parseWordList("Pluie\naverse\nPLUIE.\nondée", "pluie")[0]!.mots).toEqual(["averse", "ondée"]);
    expect(parseWordList("Éclat\nlueur", "eclat")[0]!.mots).toEqual(["lueur"]);
  });

  it("fills the sections named by the second answer's headings, in any case, with or without a colon", () => {
    const answer = [
      "averse",
      "CONTRAIRES",
      "sécheresse",
      "Champ lexical :",
      "nuage",
      "parapluie",
      "images:",
      "pleuvoir des cordes",
    ].join("\n");
    expect(parseWordList(answer, "pluie")).toEqual([
      { registre: "synonymes", titre: "synonymes", mots: ["averse"] },
      { registre: "contraires", titre: "contraires", mots: ["sécheresse"] },
      { registre: "champ", titre: "champ lexical", mots: ["nuage", "parapluie"] },
      { registre: "images", titre: "images", mots: ["pleuvoir des cordes"] },
    ]);
  });

  it("lists the sections in their own order, whatever the answer's order", () => {
    const groups = parseWordList("IMAGES\nun ciel de plomb\nCONTRAIRES\nsoleil");
    expect(groups.map((g) => g.registre)).toEqual(["contraires", "images"]);
  });

  it("lists a word under two headings once, in the first", () => {
    const groups = parseWordList("CONTRAIRES\nsoleil\nCHAMP LEXICAL\nSoleil\nnuage");
    expect(groups).toEqual([
      { registre: "contraires", titre: "contraires", mots: ["soleil"] },
      { registre: "champ", titre: "champ lexical", mots: ["nuage"] },
    ]);
  });

  it("skips a heading in capitals that the table does not know, and its words go on in the current section", () => {
    const groups = parseWordList("CONTRAIRES\nsoleil\nÉTYMOLOGIE LATINE\nsec");
    expect(groups).toEqual([{ registre: "contraires", titre: "contraires", mots: ["soleil", "sec"] }]);
  });

  it("keeps a short word in capitals: a heading has more than two letters", () => {
    expect(parseWordList("OK\nTGV")[0]!.mots).toEqual(["OK"]);
  });

  it("counts letters of every script, and only letters", () => {
    // Greek capitals make an unknown heading; digits and marks are not letters.
    expect(parseWordList("ΛΟΓΟΣ\n3 CV\nlogos")[0]!.mots).toEqual(["CV", "logos"]);
  });

  it("keeps an images item of ten words and drops a synonymes item of seven", () => {
    const ten = "comme une pluie de cendres sur la ville endormie ce";
    const seven = "une pluie fine et froide qui tombe";
    const groups = parseWordList(`${seven}\nbruine\nIMAGES\n${ten}`);
    expect(groups).toEqual([
      { registre: "synonymes", titre: "synonymes", mots: ["bruine"] },
      { registre: "images", titre: "images", mots: [ten] },
    ]);
  });

  it("keeps eight items of nine under one heading, and the ninth is still taken as seen", () => {
    const nine = ["a1", "b2", "c3", "d4", "e5", "f6", "g7", "h8", "neuf"].map((w) => `mot${w}`);
    const groups = parseWordList(["SYNONYMES", ...nine, "CONTRAIRES", "motneuf", "autre"].join("\n"));
    expect(groups[0]!.mots).toEqual(nine.slice(0, 8));
    expect(groups[1]).toEqual({ registre: "contraires", titre: "contraires", mots: ["autre"] });
  });

  it("gives no group for an answer without words", () => {
    expect(parseWordList("")).toEqual([]);
    expect(parseWordList("\n  \n1.\nCONTRAIRES\n")).toEqual([]);
  });

  it("reads CRLF answers line by line", () => {
    expect(parseWordList("averse\r\nondée\r\n")[0]!.mots).toEqual(["averse", "ondée"]);
  });
});
