import { describe, expect, it } from "vitest";
import type { EntityFields } from "../data/records";
import { addField, removeField, renameField, renameRow, setFieldValue, setRowValue } from "./fields";

const sheet = (): EntityFields => ({ Âge: "32", Rôle: "", Voix: "grave" });
const order = (f: EntityFields | null) => (f === null ? null : Object.entries(f));

describe("renaming a field", () => {
  it.each<[string, string, string, Array<[string, string]> | null]>([
    ["keeps its place and value, trimmed", "Âge", "  Naissance ", [["Naissance", "32"], ["Rôle", ""], ["Voix", "grave"]]],
    ["ignores an empty name", "Âge", "   ", null],
    ["ignores an unchanged name", "Âge", " Âge ", null],
    ["ignores a name another field has", "Âge", "Rôle", null],
    ["ignores a field the entry lacks", "Taille", "Hauteur", null],
    ["renames a field called __proto__ like any other", "Voix", "__proto__", [["Âge", "32"], ["Rôle", ""], ["__proto__", "grave"]]],
  ])("%s", (_, from, to, expected) => {
    const fields = sheet();
    expect(order(renameField(fields, from, to))).toEqual(expected);
    expect(fields).toEqual(sheet());
  });
});

describe("adding a field", () => {
  it.each<[string, string, Array<[string, string]> | null]>([
    ["puts it at the end, empty and trimmed", "  Lieu de naissance ", [["Âge", "32"], ["Rôle", ""], ["Voix", "grave"], ["Lieu de naissance", ""]]],
    ["ignores an empty name", "  ", null],
    ["ignores a name already present", "Rôle ", null],
  ])("%s", (_, typed, expected) => {
    expect(order(addField(sheet(), typed))).toEqual(expected);
  });

  it("keeps a field named __proto__ as an own field, not a prototype", () => {
    const added = addField(sheet(), "__proto__")!;
    expect(Object.keys(added)).toEqual(["Âge", "Rôle", "Voix", "__proto__"]);
    expect(Object.getPrototypeOf(added)).toBe(Object.prototype);
    expect(JSON.parse(JSON.stringify(added))).toEqual(added);
    expect(order(setFieldValue(added, "__proto__", "x"))!.at(-1)).toEqual(["__proto__", "x"]);
  });

  it("lets a name that reads as a number come first, as the stored object always did", () => {
    expect(Object.keys(addField(sheet(), "12")!)).toEqual(["12", "Âge", "Rôle", "Voix"]);
  });
});

describe("setting and removing", () => {
  it("sets a value in place, or adds the field at the end when the entry lacks it", () => {
    expect(order(setFieldValue(sheet(), "Rôle", "pilote"))).toEqual([["Âge", "32"], ["Rôle", "pilote"], ["Voix", "grave"]]);
    expect(order(setFieldValue(sheet(), "Taille", "petite"))!.at(-1)).toEqual(["Taille", "petite"]);
  });

  it("lands a row's change on the field it was typed for, found by the row's place once renamed meanwhile", () => {
    const renamed = renameField(sheet(), "Rôle", "Métier")!;
    expect(order(setRowValue(sheet(), "Rôle", 1, "pilote"))).toEqual([["Âge", "32"], ["Rôle", "pilote"], ["Voix", "grave"]]);
    expect(order(setRowValue(renamed, "Rôle", 1, "pilote"))).toEqual([["Âge", "32"], ["Métier", "pilote"], ["Voix", "grave"]]);
    expect(order(renameRow(renamed, "Rôle", 1, "Métier de jour"))!.map(([k]) => k)).toEqual(["Âge", "Métier de jour", "Voix"]);
    expect(renameRow(renamed, "Rôle", 1, "Voix")).toBeNull();
    // A name that reads as a number moves its field first: the name still finds the right one.
    expect(order(setRowValue(addField(sheet(), "7")!, "Rôle", 1, "x"))).toEqual([["7", ""], ["Âge", "32"], ["Rôle", "x"], ["Voix", "grave"]]);
    expect(setRowValue(removeField(sheet(), "Voix")!, "Voix", 2, "grave")).toBeNull();
  });

  it("removes a field and nothing else, and ignores a field the entry lacks", () => {
    expect(order(removeField(sheet(), "Rôle"))).toEqual([["Âge", "32"], ["Voix", "grave"]]);
    expect(removeField(sheet(), "Taille")).toBeNull();
  });
});
