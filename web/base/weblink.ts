/// Links the desktop's browser or mail program opens for a click in agent or human text.
export const isWebLink = (href: string) => /^(?:https?|mailto):/i.test(href);
