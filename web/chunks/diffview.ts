/// The diff view and its syntax colouring, loaded when a diff first shows.
import { Diff, Hunk } from 'react-diff-view';
import { tokensOf } from '../review/view/highlight';
import type { DiffViewLib } from '../base/libs';
import { provide } from './provide';

const lib: DiffViewLib = { Diff, Hunk, tokensOf };
provide('diffview', lib);
