// The free fields of an entry's sheet: name to value, in display order. Each rule
// answers a new object (never the one it was given) or null when nothing changes.
//
// New objects are always built from entry lists, never by assigning a key onto an
// object: a field named "__proto__" is then an ordinary field like any other.
// Names that read as whole numbers ("12") are placed first by the object itself, as
// stored fields always were.

import type { EntityFields } from "../data/records";

/** The fields with one value replaced (a name the entry lacks is added at the end). */
export function setFieldValue(fields: EntityFields, name: string, value: string): EntityFields {
  if (Object.prototype.hasOwnProperty.call(fields, name)) {
    return Object.fromEntries(Object.entries(fields).map(([k, v]) => [k, k === name ? value : v]));
  }
  return Object.fromEntries([...Object.entries(fields), [name, value]]);
}

// A row of the sheet names its field by the name it showed when the writer typed. When a
// rename of that field lands first, the change still belongs to the field in the row's place.
function rowField(fields: EntityFields, name: string, index: number): string | undefined {
  return Object.prototype.hasOwnProperty.call(fields, name) ? name : Object.keys(fields)[index];
}

/** The value typed in a row; null when the row's field is gone. */
export function setRowValue(fields: EntityFields, name: string, index: number, value: string): EntityFields | null {
  const field = rowField(fields, name, index);
  return field === undefined ? null : setFieldValue(fields, field, value);
}

/** The name typed in a row, under the rules of `renameField`; null when nothing changes. */
export function renameRow(fields: EntityFields, name: string, index: number, typed: string): EntityFields | null {
  const field = rowField(fields, name, index);
  return field === undefined ? null : renameField(fields, field, typed);
}

/**
 * The fields with one name replaced, in the same place. The new name is trimmed;
 * null when it is empty, unchanged, already another field's name, or when the old
 * name is not a field.
 */
export function renameField(fields: EntityFields, from: string, typed: string): EntityFields | null {
  const to = typed.trim();
  if (!to || to === from) return null;
  if (!Object.prototype.hasOwnProperty.call(fields, from)) return null;
  if (Object.prototype.hasOwnProperty.call(fields, to)) return null;
  return Object.fromEntries(Object.entries(fields).map(([k, v]) => [k === from ? to : k, v]));
}

/** The fields without one name; null when there is no such field. */
export function removeField(fields: EntityFields, name: string): EntityFields | null {
  if (!Object.prototype.hasOwnProperty.call(fields, name)) return null;
  return Object.fromEntries(Object.entries(fields).filter(([k]) => k !== name));
}

/** The fields followed by a new empty one; null when the trimmed name is empty or taken. */
export function addField(fields: EntityFields, typed: string): EntityFields | null {
  const name = typed.trim();
  if (!name || Object.prototype.hasOwnProperty.call(fields, name)) return null;
  return Object.fromEntries([...Object.entries(fields), [name, ""]]);
}
