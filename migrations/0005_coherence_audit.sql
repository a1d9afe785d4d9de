-- Audit de cohérence.
--
-- Pas d'extension de recherche vectorielle, pour trois raisons, de la plus lourde à la plus
-- légère : ce serait un module natif de plus à construire pour chaque plateforme, contre
-- les règles de portabilité vers Windows que suit le programme ; le pont SQL n'expose pas
-- le chargement d'extensions, il faudrait donc une seconde entrée dans la base à côté de
-- Repo, par où tout passe ; et il n'y a rien qui vaille un index : un roman de 400 pages
-- fait environ 600 fragments, et les comparer tous prend moins d'une milliseconde (un
-- index paie à partir d'environ un million).
--
-- Chaque vecteur est donc rangé en Base64 de ses flottants 32 bits, avec le texte du
-- fragment à côté, pour montrer un fragment à l'écrivain sans redécouper le texte.
CREATE TABLE chunk (
    id         TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES project (id) ON DELETE CASCADE,
    node_id    TEXT NOT NULL REFERENCES node (id) ON DELETE CASCADE,
    position   INTEGER NOT NULL,
    text       TEXT NOT NULL,
    vector     TEXT NOT NULL
);

-- L'empreinte du texte d'un nœud au moment de son indexation. Sans elle, chaque audit
-- recalculerait tout le manuscrit : plusieurs minutes passées à retrouver ce qu'on avait.
CREATE TABLE node_index (
    node_id    TEXT PRIMARY KEY REFERENCES node (id) ON DELETE CASCADE,
    hash       TEXT NOT NULL,
    indexed_at TEXT NOT NULL
);

-- Les constats du lecteur de cohérence. On les garde au lieu de les recalculer à
-- l'ouverture de l'écran : un audit prend des minutes.
--
-- kind vaut 'contradiction' (la fiche dit une chose, le texte une autre) ou 'redite' (deux
-- passages éloignés se ressemblent trop). dismissed décide si la fonction sert à quelque
-- chose : un constat qu'on ne peut pas écarter revient à chaque audit, et un outil qui
-- répète une remarque déjà tranchée cesse d'être lu. Les extraits sont en texte pour la
-- même raison que les annotations : le texte bouge, et un constat qui ne montre plus rien
-- ne vaut rien.
CREATE TABLE finding (
    id         TEXT PRIMARY KEY,
    project_id TEXT NOT NULL REFERENCES project (id) ON DELETE CASCADE,
    kind       TEXT NOT NULL,
    entity_id  TEXT REFERENCES entity (id) ON DELETE CASCADE,   -- la fiche en cause
    node_id    TEXT REFERENCES node (id) ON DELETE SET NULL,    -- le nœud du passage
    claim      TEXT,                                            -- ce qu'affirme la fiche
    excerpt    TEXT NOT NULL,
    detail     TEXT NOT NULL,
    dismissed  INTEGER NOT NULL DEFAULT 0,                      -- 1 une fois écarté
    created_at TEXT NOT NULL
);

CREATE INDEX chunk_project ON chunk (project_id);
CREATE INDEX chunk_node ON chunk (node_id);
CREATE INDEX finding_project ON finding (project_id);
