// How the assistant screen writes sizes and lists of names.

const GIB = 1024 ** 3;

/** Gibibytes with one decimal, written the French way: "5,2". */
export function formatGbFr(bytes: number): string {
  return (bytes / GIB).toLocaleString("fr-BE", { minimumFractionDigits: 1, maximumFractionDigits: 1 });
}

/** Gibibytes with one decimal and a point, as the model cards write them: "5.2". */
export function formatGb(bytes: number): string {
  return (bytes / GIB).toFixed(1);
}

/** A whole number of gigabytes, halves rounded upward. */
export function wholeGb(gb: number): number {
  // Math.round takes halves toward +∞, which for sizes is upward.
  return Math.round(gb);
}

/** "A", "A et B", "A, B et C"; nothing for no name. */
export function joinFrenchList(names: readonly string[]): string {
  if (names.length <= 1) return names[0] ?? "";
  return `${names.slice(0, -1).join(", ")} et ${names[names.length - 1]}`;
}
