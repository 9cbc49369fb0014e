// The system's Python, named by its path: a `python3` found on PATH may be a version manager's shim (a chain of shell
// scripts that costs a second or more of processor time a start), and the tests start Python often.
export const PYTHON = '/usr/bin/python3';
