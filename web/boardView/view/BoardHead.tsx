// The board's head: the repo, feature and ticket filters, the search box, and the presses that add work.
import type { RefObject } from 'react';
import type { ProjectRecord } from '../../project/project';
import type { Board, Card } from '../../board/board';
import { columnName, needsYou } from '../../board/cardRules';
import { askNewChat } from '../../board/reference';
import { afterTicketPick, type Selection } from '../../board/selection';
import { openNewCardSheet, showCard } from '../../cardForm/stores';
import { shortcutDisplay } from '../../ui/shortcut';
import { featureChoices, noFilters, passes, pick, ticketChoices, type Choice, type Filters } from '../filters';
import { ProjectActions } from './deferred';
import { FilterChip } from './FilterChip';
import { SearchBox, type SearchHandle } from './SearchBox';

interface BoardHeadProps {
  project: ProjectRecord;
  board: Board | null;
  selected: string | null;
  cards: Card[];
  /** The cards the filters pass, before the search query. */
  others: Card[];
  count: number;
  order: string[];
  filters: Filters;
  setFilters(next: Filters | ((f: Filters) => Filters)): void;
  attention: Record<string, string>;
  search: RefObject<SearchHandle | null>;
  select(next: Selection): void;
  focusCard(id: string): void;
}

export function BoardHead({
  project,
  board,
  selected,
  cards,
  others,
  count,
  order,
  filters,
  setFilters,
  attention,
  search,
  select,
  focusCard,
}: BoardHeadProps) {
  const repoChoices: Choice[] = project.repos.map((r) => ({
    value: r.name,
    label: r.displayName || r.name,
    count: cards.filter((c) => (c.repos ?? []).includes(r.name)).length,
  }));
  const repoTotal = cards.filter((c) => (c.repos ?? []).some((r) => project.repos.some((x) => x.name === r))).length;
  const features = featureChoices(cards, filters.feature);
  const tickets = ticketChoices(
    cards.filter((c) => passes(c, { ...noFilters(), feature: filters.feature })),
    filters.ticket,
  );
  const picker = (key: 'repos' | 'feature' | 'ticket') => (value: string | null, additive: boolean) => {
    const next = { ...filters, [key]: value === null ? [] : pick(filters[key], value, additive) };
    // A picked ticket stays only while some card that passes the new feature filter carries it.
    if (key === 'feature')
      next.ticket = next.ticket.filter((t) => cards.some((c) => passes(c, { ...noFilters(), feature: next.feature }) && (c.ticket ?? '') === t));
    setFilters(next);
    if (key === 'ticket' && value !== null && !additive && next.ticket.length) {
      const now = cards.filter((c) => passes(c, next));
      const to = afterTicketPick(order, now, selected, (id) => needsYou(attention[id]));
      if (to) select({ selected: to, rest: [] });
    }
  };
  return (
    <div className="board-head">
      {project.repos.length >= 2 ? (
        <FilterChip word="Repo" choices={repoChoices} picked={filters.repos} total={repoTotal} onPick={picker('repos')} />
      ) : null}
      {features.some((c) => c.value) ? <FilterChip word="Feature" choices={features} picked={filters.feature} onPick={picker('feature')} /> : null}
      {tickets.some((c) => c.value) ? <FilterChip word="Ticket" choices={tickets} picked={filters.ticket} onPick={picker('ticket')} /> : null}
      <SearchBox
        handle={search}
        all={cards}
        shown={others}
        order={order}
        applied={filters.query}
        count={count}
        columnName={(column) => columnName(project, column)}
        onApply={(query) => setFilters((f) => ({ ...f, query }))}
        onOpen={(c) => {
          select({ selected: c.id, rest: [] });
          showCard(c.id);
          setTimeout(() => focusCard(c.id));
        }}
      />
      <button
        type="button"
        className="board-new"
        data-take="New task"
        title={shortcutDisplay('CommandOrControl+N')}
        onClick={() => openNewCardSheet(project.id)}
      >
        New task
      </button>
      <button type="button" className="board-new-chat" title={shortcutDisplay('CommandOrControl+T')} onClick={() => askNewChat(project.id)}>
        New chat
      </button>
      <ProjectActions project={project} board={board} selected={selected} />
    </div>
  );
}
