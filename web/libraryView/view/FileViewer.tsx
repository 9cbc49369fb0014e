// An uploaded file beside the Library's tree: a picture, a PDF in the web view's own display, a table, highlighted
// text, or its name and size with an Open button.
import { errorLine } from '../../base/errors';
import { useEffect, useMemo, useState } from 'react';
import { shownName } from '../../base/names';
import { openUpload, readUploadForView, sizeText, type ViewContent } from '../../library/uploads';
import { SourceView } from '../../source/view/SourceView';

const OPEN_TITLE = 'Open it in the default app';

function CsvTable({ rows }: { rows: string[][] }) {
  if (!rows.length) return <p className="pane-empty">Empty.</p>;
  const width = Math.max(...rows.map((r) => r.length));
  const pad = (r: string[]) => [...r, ...Array<string>(width - r.length).fill('')];
  return (
    <div className="csv-scroll">
      <table className="csv-table">
        <thead>
          <tr>
            {pad(rows[0]!).map((c, i) => (
              <th key={i}>{c}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.slice(1).map((r, i) => (
            <tr key={i}>
              {pad(r).map((c, j) => (
                <td key={j}>{c}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

type Read = { name: string; content: ViewContent } | { name: string; failed: string };

export function FileViewer({ project, name }: { project: string; name: string }) {
  const [read, setRead] = useState<Read | null>(null);
  const [openFailed, setOpenFailed] = useState<string | null>(null);
  useEffect(() => {
    setRead(null);
    setOpenFailed(null);
    let live = true;
    readUploadForView(project, name).then(
      (content) => live && setRead({ name, content }),
      (e: unknown) => live && setRead({ name, failed: errorLine(e) }),
    );
    return () => void (live = false);
  }, [project, name]);
  const current = read?.name === name ? read : null;
  const content = current && 'content' in current ? current.content : null;
  // Pictures and PDFs draw from an object URL, let go when the file changes or the viewer closes.
  const url = useMemo(
    () =>
      content && (content.kind === 'picture' || content.kind === 'pdf')
        ? URL.createObjectURL(new Blob([content.bytes as BlobPart], { type: content.type }))
        : null,
    [content],
  );
  useEffect(() => () => void (url && URL.revokeObjectURL(url)), [url]);
  const open = () => {
    setOpenFailed(null);
    openUpload(project, name).catch((e: unknown) => setOpenFailed(errorLine(e)));
  };
  const openButton = (
    <button type="button" className="refresh" title={OPEN_TITLE} onClick={open}>
      Open
    </button>
  );

  let body;
  if (!current) body = <p className="pane-empty">Reading the file…</p>;
  else if ('failed' in current)
    body = (
      <div className="files-failed">
        <p>{`Could not read ${shownName(name)}.`}</p>
        <aside>{current.failed}</aside>
      </div>
    );
  else if (content!.kind === 'picture') body = <div className="picture-stage">{url ? <img src={url} alt={shownName(name)} /> : null}</div>;
  else if (content!.kind === 'pdf') body = url ? <embed className="pdf-view" type="application/pdf" src={url} /> : null;
  else if (content!.kind === 'csv') body = <CsvTable rows={content!.rows} />;
  else if (content!.kind === 'text') body = <SourceView text={content!.text} language={content!.language} />;
  else {
    const why = content!.kind === 'other' ? content!.why : undefined;
    body = (
      <div className="file-other">
        <p className="file-name">{shownName(name)}</p>
        <p className="file-why">{why ? `${sizeText(content!.size)}. ${why}` : sizeText(content!.size)}</p>
        {openButton}
      </div>
    );
  }
  return (
    <div className="file-viewer">
      <div className="file-head">
        <span className="file-path">{shownName(name)}</span>
        {content ? <span className="file-size">{sizeText(content.size)}</span> : null}
        {openButton}
      </div>
      <div className="file-body">{body}</div>
      {openFailed ? <div className="files-error">{openFailed}</div> : null}
    </div>
  );
}
