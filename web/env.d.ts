// Style sheets are bundled by esbuild; importing one has no value.
declare module '*.css';
// Markdown files are bundled as their text.
declare module '*.md' {
  const text: string;
  export default text;
}
