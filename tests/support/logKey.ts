// The key of the assistant's log in tests: every app and morvex-ctl a test starts takes it (MORVEX_TEST_LOG_KEY, test
// builds only), so a test can sign the lines it plays as the assistant's.
import { createHmac } from 'node:crypto';

export const TEST_LOG_KEY = '7e57'.repeat(16);

/** The one-line JSON text of `value` signed with the key, as the assistant's MCP server signs its lines. */
export function signedText(value: unknown, key = TEST_LOG_KEY): string {
  const text = JSON.stringify(value);
  return `${text.slice(0, -1)},"sig":"${createHmac('sha256', key).update(text).digest('hex')}"}`;
}

/** A line of the assistant's log as the assistant writes it: {"at", "morvex"} signed, with its newline. */
export const assistantLine = (morvex: Record<string, unknown>, at = Math.floor(Date.now() / 1000)) => `${signedText({ at, morvex })}\n`;
