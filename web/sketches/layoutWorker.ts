/// The layout worker's script: one job per worker, the page ends it when the corners arrive or the job is dropped.
import { runLayoutJob, type LayoutReply, type LayoutRequest } from './offThread';

const scope = self as unknown as {
  onmessage: ((e: MessageEvent<LayoutRequest>) => void) | null;
  postMessage(reply: LayoutReply, transfer: Transferable[]): void;
};
scope.onmessage = (e) => runLayoutJob(e.data, (reply, transfer = []) => scope.postMessage(reply, transfer));
