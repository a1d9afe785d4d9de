// Counts shown to the writer (words, pages, chapters, days) follow Belgian French usage.
const counts = new Intl.NumberFormat("fr-BE");

export function formatCount(n: number): string {
  return counts.format(n);
}
