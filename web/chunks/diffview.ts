/// The diff view and its syntax colouring, loaded when a diff first shows.
import { Diff, Hunk } from 'react-diff-view';
import { tokensOf } from '../review/view/highlight';
import { provide } from './provide';

const lib = { Diff, Hunk, tokensOf };
export type DiffViewLib = typeof lib;
provide('diffview', lib);
