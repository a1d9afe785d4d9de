-- Auteur et objectif quotidien d'un manuscrit.
--
-- L'auteur nourrit la page de titre et l'en-tête du manuscrit Word, et les métadonnées de
-- l'EPUB : un manuscrit envoyé à un éditeur sans nom dessus n'est pas lu.
ALTER TABLE project ADD COLUMN author TEXT;

-- L'objectif quotidien ne remplace pas celui du manuscrit : l'un dit où va le livre,
-- l'autre ce que l'écrivain s'est promis pour la soirée.
ALTER TABLE project ADD COLUMN daily_target INTEGER;
