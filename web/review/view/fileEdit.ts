// What the Files tab's pieces share: an edit of a worktree file.

/** An edit of a worktree file: the text when it began (or was last refreshed) and the text now. */
export interface Edit {
  was: string;
  text: string;
}
