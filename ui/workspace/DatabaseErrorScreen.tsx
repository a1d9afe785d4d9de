import { readLoadFailure } from "../shell/sql";

export const DATABASE_ERROR_TITLE = "La base de vos manuscrits ne s'ouvre pas";
export const DATABASE_UNTOUCHED = "ardel n'a rien écrit dans ce fichier : il est tel qu'il était.";

/**
 * Shown instead of the workspace when the manuscripts cannot be listed: which file would not
 * open, why, that it was left as it was, and what the writer can do. Nothing here writes.
 */
export function DatabaseErrorScreen({ failure }: { failure: string }) {
  const { file, cause } = readLoadFailure(failure);
  const name = file ? (file.split(/[\\/]/).pop() ?? file) : "ardel.db";
  return (
    <div className="flex min-h-full items-center justify-center p-6">
      <div role="alert" data-testid="database-error" className="sheet w-full max-w-[60ch] p-8">
        <h1 className="title-2 mb-3">{DATABASE_ERROR_TITLE}</h1>
        <p className="lede mb-5">{DATABASE_UNTOUCHED}</p>
        <dl className="mb-5 grid grid-cols-[auto_1fr] gap-x-3 gap-y-2 text-sm">
          {file && (
            <>
              <dt className="text-ink-45">Fichier</dt>
              <dd data-testid="database-file" className="break-all text-ink select-text">
                {file}
              </dd>
            </>
          )}
          <dt className="text-ink-45">Cause</dt>
          <dd data-testid="database-cause" className="break-words text-ink-70 select-text">
            {cause}
          </dd>
        </dl>
        <p className="mb-2 text-sm text-ink-70">Pour retrouver vos manuscrits :</p>
        <ul className="list-disc space-y-1 pl-5 text-sm text-ink-70">
          <li>fermez ardel ;</li>
          <li>
            remettez à la place de {name} une copie de sauvegarde de ce fichier (et retirez les fichiers {name}-wal et{" "}
            {name}-shm voisins s'il y en a) ;
          </li>
          <li>
            ou, pour repartir d'une base neuve, déplacez {name} ailleurs avec ses fichiers voisins : il sera gardé tel
            quel, et ardel en créera un nouveau au prochain lancement.
          </li>
        </ul>
      </div>
    </div>
  );
}
