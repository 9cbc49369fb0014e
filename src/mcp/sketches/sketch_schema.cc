/*
 * Builds what the model is told about each sketch tool: a prose description plus a JSON schema for
 * its arguments, and the table that ties both to the handler. Constants hold the wording, small
 * helpers turn it into schema fragments, and the view functions join the two into a Shown. The
 * views for cards and actions start from the general view and replace or trim the description, so
 * the argument schema stays the same for every audience that gets the tool. The Declared entries
 * at the end pair each tool name and handler with its views. Much of the contract, such as which
 * fields go with which op, is carried by the prose, so a change to a schema usually needs a
 * matching change to the text.
 */
#include "mcp/sketches/sketch_schema.h"

#include <string>

#include "mcp/library/library_schema.h"
#include "mcp/sketches/sketches.h"
#include "mcp/tool.h"

namespace mcp::schema {

// Describes box ids and region ids alike. edit_sketch_view() also appends it to "A box or a
// region. ", so it has to stand as a sentence after other text.
const std::string_view BOX_ID_TEXT =
    "A permanent id — lower-case letters, digits and dashes, starting with a letter or a digit. Positions hang off "
    "it, so renaming the box changes its label and never this.";
// Used as it is for set_sketch and after the prefix "add_edge and update_edge: " for edit_sketch,
// so the wording has to read well in both places and must not mention null, which only the edit
// form accepts.
const std::string_view LINE_TEXT =
    "How the arrow's line is drawn. Leave it out for solid. Use dashed or dotted to mark something, such as a link "
    "that is planned, optional or async, and say what it means in the dock or a label.";
const std::string_view HEADS_TEXT =
    "Which ends carry an arrowhead. Leave it out for one head on the to end. both is a two-way link, none a plain "
    "line.";
const std::string_view REDRAW_TEXT =
    "This is for a new sketch or a full redraw. To change part of a sketch that is there, use edit_sketch.";
// The leading space is part of the text: set_sketch_view() and action_set_sketch() append this
// straight after a full stop with no separator of their own.
const std::string_view WRITE_WAIT_TEXT =
    " The call waits for the app and says whether it wrote it: written, or an error with why. No answer in time says "
    "filed, and then the app may still write it or refuse it.";
// Kept apart from kEdit because action_edit_sketch() looks for exactly this text at the end of the
// description and cuts it off there. Its leading space goes with it, so nothing is left dangling
// after the cut.
const std::string_view EDIT_PROPOSES_TEXT = " It proposes, because the picture is one the human drew.";

namespace {

// Serves each tool that takes an existing sketch: get_sketch, show_sketch, edit_sketch and
// add_sketch_comment. set_sketch has its own wording in kSetName, because there the name may be a
// new one.
constexpr std::string_view kWhichSketch = "Which sketch, by the name list_sketches gives. Not its title.";
// A fragment, not a sentence: it starts in lower case to follow "The box this is about, " and
// similar openings, and ends with a full stop so that another sentence can be added after it.
constexpr std::string_view kBoxIdPhrase =
    "by its id, which is what a box keeps when it is renamed. get_sketch names them.";

constexpr std::string_view kListSketches =
    "Lists this project's sketches: the drawings the human makes in the Library, one file each in the project. It "
    "gives name and title only: the name is what the other sketch tools take, and the title is what the rail, the "
    "Library's list, calls the sketch. Read it first: nothing else here can name a sketch without it.";
constexpr std::string_view kGetSketch =
    "Returns one sketch whole: its boxes, the arrows between them, the regions around them and where each box sits. "
    "Read it to answer a question about the picture, and read it before edit_sketch or set_sketch changes the sketch: "
    "the rev it carries is the one either write has to pass. It also carries the sketch's comments, each with the id "
    "reply_to_sketch_comment takes. The comments are not part of the picture, and neither write takes them back.";
constexpr std::string_view kCardGetSketch =
    "Returns one whole sketch: its boxes, the arrows between them, the regions around them and the position of each "
    "box. A card body may refer to a sketch instead of copying it in; this is how you read it. Read it rather than "
    "guess what it shows. Its comments are read-only: none of your tools draws a sketch or answers a comment.";
// Differs from kGetSketch in how it speaks of comments. Actions get no view for add_sketch_comment
// or reply_to_sketch_comment in the table below, so this text must not point them at the reply
// tool, while it still has to explain rev, which their two write tools need.
constexpr std::string_view kActionGetSketch =
    "Returns one sketch whole: its boxes, the arrows between them, the regions around them and where each box sits. "
    "Read it before edit_sketch or set_sketch changes the sketch: the rev it carries is the one either write has to "
    "pass. Its comments are read-only here, and neither write takes them back.";

constexpr std::string_view kSetName =
    "What the sketch is called on disk, and what makes it this sketch. Lower-case letters, digits and dashes, starting "
    "with a letter or a digit. A name this project does not have draws a new sketch; a name it has draws over that "
    "one.";
constexpr std::string_view kSetTitle =
    "What the rail calls it. This is the name a person reads, so write it the way they would.";
// The rev guards against lost updates. If get_sketch gave 7 and the file has since moved past 7, a
// write that passes 7 is refused, and the caller has to read again. It depends on whether the
// sketch exists, which a schema for a single call cannot know, so the condition is spelled out in
// words.
constexpr std::string_view kSetRev =
    "The rev get_sketch gave you. Required when the sketch is already there, and refused when it is not. The write "
    "fails if the file has moved past that rev: somebody has drawn on it since, and this write would land on top of "
    "them. Read it again and build your changes on what is there now.";
// Ends with a space, unlike kActionSetLead, because REDRAW_TEXT follows it directly. The pieces
// that come later bring their own leading space instead.
constexpr std::string_view kSetLead =
    "Draws a sketch, or draws over one. It writes the whole picture: what you send is what the sketch becomes. Draw "
    "one when the human asks for a diagram of something you have read — the repos, the board, a flow you worked out "
    "— rather than describing it in the dock, because a picture in the Library is one they keep and draw on. ";
constexpr std::string_view kSetNew =
    " A sketch this project does not have is drawn straight away; nothing is taken away by one, and they can delete "
    "it in the rail.";
constexpr std::string_view kSetOld =
    " One it has proposes, because the picture that was on it is gone and nothing brings it back.";
constexpr std::string_view kActionSetLead =
    "Draw a sketch, or draw over one. It writes the whole picture: what you send is what the sketch becomes. Draw one "
    "when the action asks for a diagram — a flow, the parts a change touches.";

constexpr std::string_view kEditRev =
    "The rev get_sketch gave you. The change is refused if the file has moved past it — somebody has drawn on it "
    "since. Read it again and build your ops on what is there now.";
// The only place that says which fields each op takes, since the item schema in edit_sketch_view()
// is one flat object shared by all the ops. The names here have to match that schema's op list and
// property names; adding an op means changing both. A question mark marks an optional field, and
// null as a value means "clear this", which is different from leaving the field out.
constexpr std::string_view kOps =
    "The changes, in order. Each names its op, and a field its op does not have is refused. The ops: set_title {title} "
    "renames the sketch. add_node {id, label, data?, color?, group?} adds a box. update_node {id, label?, data?, "
    "color?, group?} changes one; group: null takes it out of its region. remove_node {id} takes its arrows and its "
    "position with it. add_edge {from, to, label?, data?, color?, line?, heads?} draws an arrow: never from a box to "
    "itself, and one per ordered pair. update_edge {from, to, label?, data?, color?, line?, heads?} changes one. "
    "remove_edge {from, to}. add_group {id, label, data?, color?} adds a region; a box joins it through update_node's "
    "group. update_group {id, label?, data?, color?} changes one. remove_group {id} leaves its boxes in no region. "
    "move {positions} places boxes; an id that is not a box is skipped. arrange {flow, spacing?, keep?} puts every box "
    "in order along the flow, in rows with arrows that cross as little as they can, each region's boxes together and "
    "no box on another; it is the only op that moves a box you did not name. Send arrange when the picture needs "
    "tidying, rather than working out coordinates. Any other op leaves every box where it is. On any update, data: "
    "null drops the data, color: null puts the default colours back, and line: null and heads: null put back a solid "
    "line with one head.";
// Order matters within one call. For example, add_node for "cache" followed by add_edge from "web"
// to "cache" works, while the reverse order names a box that is not there yet; because the list
// applies as a whole or not at all, that refusal drops the other ops too. Counting from 0, the
// refused add_edge would be op 0.
constexpr std::string_view kEdit =
    "Changes a sketch that is there without sending the rest of it. Send the ops that make the change — add a box, "
    "rename one, draw an arrow — and the rest of the picture stays as it is. It is for any change to a sketch this "
    "project has; set_sketch is for a new sketch or a full redraw. The ops apply in order and each one sees the ones "
    "before it, so an add_node and an add_edge to that new box go in one call. All of them apply or none do. A "
    "refused op is named by its place in the list, counted from 0, with what to do instead.";

constexpr std::string_view kShowSketch =
    "Opens a sketch in the app, on the human's screen: the Library, with that drawing picked in the Library's tree, in "
    "whatever folder it sits. Use it when the human asks to see one: a request such as \"show me the merge queue "
    "diagram\" should end with the picture in front of them, not with a name typed into the dock. It changes what is "
    "on screen and not the board, so it runs free. A sketch drawn earlier in this turn can be shown, because the app "
    "reads the log in order. A set_sketch that draws a sketch the project did not have already opens it, so this is "
    "for a sketch that is there.";
constexpr std::string_view kAddComment =
    "Says something about a sketch: about the whole picture, about one box on it, or about one arrow. It is for "
    "remarks about the drawing rather than about the conversation — what a box glosses over, which arrow you are "
    "unsure of, what you would draw instead. Name node for a box, from and to for an arrow, or none of the three for "
    "the picture as a whole. The comment lands on the sketch and is read the moment it does: there is no unsent state "
    "and nothing to submit, because the dock already is the conversation. What you say is not part of the picture: "
    "set_sketch never carries a comment and never takes one away, so a redrawn sketch keeps every comment on it. "
    "Resolving a comment and removing one are the human's.";
constexpr std::string_view kReply =
    "Answers one comment on a sketch: one the human wrote, or one of your own that the human has replied to. "
    "get_sketch hands back a sketch's comments, each with the id this takes. The reply is shown under the comment. It "
    "neither resolves nor removes the comment; both are the human's.";

// Makes an owned string, which the descriptions need because a string_view cannot be joined to
// other text with +.
std::string s(std::string_view v) { return std::string(v); }

// Copies a list of words into a JSON array, for use as an enum. It starts from Json::array() so
// that an empty list gives [] and not null.
template <class List>
Json strings(const List& words) {
  Json out = Json::array();
  for (auto w : words) out.push_back(s(w));
  return out;
}

// Gathers a fixed list into the vector type that arrow_style() and clearable_arrow_style() take.
// The vector holds views, not characters, so the list's text must outlive it; the callers here use
// it up within one expression, and strings() copies the words.
std::vector<std::string_view> words(auto const& list) { return {list.begin(), list.end()}; }

// Argument schema for the tools whose sole argument is a sketch name. The description is a
// parameter so that the caller decides how the name is explained.
Json name_only(std::string_view description) {
  return derived<sketches::NameArg>({{"name", property("string", description)}});
}

// One { x, y } corner, with both numbers required, so a box cannot be placed by half a coordinate.
// It is the value type in both positions maps, the one set_sketch takes and the one the move op
// takes.
Json position() {
  return Json{{"type", "object"},
              {"properties", {{"x", {{"type", "number"}}}, {"y", {{"type", "number"}}}}},
              {"required", Json::array({"x", "y"})}};
}

}  // namespace

// Colour field for a full drawing, where leaving it out is the way to get the default; null is not
// among the choices. The argument completes a sentence: "the box" gives "The colour to draw the
// box in." The edit schema builds its own colour field because it has to accept null.
Json color(std::string_view what) {
  return Json{
      {"type", "string"},
      {"enum", strings(sketches::SKETCH_COLORS)},
      {"description", "The colour to draw " + s(what) +
                          " in. Leave it out for the default colours. Use a colour to mark something, such as "
                          "what is new, broken or out of scope, and say what it means in the dock or a label."}};
}

Json arrow_style(const std::vector<std::string_view>& values, std::string_view description) {
  return Json{{"type", "string"}, {"enum", strings(values)}, {"description", description}};
}

// Variant of arrow_style() for edit_sketch, where a field left out means "no change" and so null
// is needed to mean "back to the default".
Json clearable_arrow_style(const std::vector<std::string_view>& values, std::string_view description) {
  Json choices = strings(values);
  choices.push_back(nullptr);
  // There is no "type" here on purpose to match the enum: JSON Schema applies both keywords, so a
  // type of "string" would rule out the null that was just added.
  return Json{
      {"enum", std::move(choices)},
      {"description", "add_edge and update_edge: " + s(description) + " On update_edge, null puts the default back."}};
}

// Schema of the link a box can carry in its data, shared by set_sketch and edit_sketch so that
// both describe the same targets. The five targets are alternatives; the rule that exactly one is
// given stands in the description, and none of them is listed as required.
Json link() {
  Json file = {
      {"type", "object"},
      {"description", "A file, and optionally the lines in it — what show_file takes."},
      {"properties",
       {{"repo", property("string", "Which of this project's repos the file is in.")},
        {"path", property("string", "The file, relative to the repo — e.g. src/review.ts.")},
        {"line", property("integer", "The first line, counted from 1.")},
        {"endLine", property("integer", "The last line of the range that starts at line.")}}},
      {"required", Json::array({"repo", "path"})},
  };
  return Json{
      {"type", "object"},
      {"description",
       "What the box stands for. The app draws a mark on the box, and pressing the mark opens the target: the card, "
       "the file at those lines, the document, the page or the sketch. Exactly one key. A box that stands for code "
       "links to its file and lines. The target must exist: a card on the board, a file on the repo's default "
       "branch, or a document, a page or a sketch this project has. Left out, the box links to nothing."},
      {"properties",
       {{"task", property("string", "A card, by its id.")},
        {"file", std::move(file)},
        {"document", property("string", "A document, by the name list_documents gives.")},
        {"page", property("string", "A page, by the name list_pages gives.")},
        {"sketch", property("string", "A sketch, by the name list_sketches gives.")}}},
  };
}

// Returns the bare map of the four picture properties, not a complete object schema, so that
// set_sketch_view() can lay them beside name, title and rev.
Json drawing() {
  // id and label are the minimum for a box; a position is not a field here but an entry in the
  // separate positions map. data names link as its one known property, and nothing in this
  // fragment forbids other keys, which is how a caller can keep its own values on a box.
  Json box = {
      {"type", "object"},
      {"properties",
       {{"id", property("string", BOX_ID_TEXT)},
        {"label", property("string", "What the box says. This is the name a person reads.")},
        {"group", property("string",
                           "The id of the region this box belongs to. Leave it out for a box that belongs "
                           "to none.")},
        {"color", color("the box")},
        {"data",
         {{"type", "object"},
          {"description", "Whatever you want to keep on this box. Morvex reads link and nothing else."},
          {"properties", {{"link", link()}}}}}}},
      {"required", Json::array({"id", "label"})},
  };
  // An arrow has no id of its own: the pair from and to identifies it, and the order counts. web
  // to core and core to web are two arrows, while a second web to core is refused. This is also
  // why the edit ops and the comment tool name an arrow by its two ends.
  Json arrow = {
      {"type", "object"},
      {"properties",
       {{"from", property("string", "The box the arrow leaves, by id.")},
        {"to", property("string", "The box it arrives at, by id. A box cannot point at itself.")},
        {"label", property("string", "What the arrow says, if anything.")},
        {"color", color("the arrow")},
        {"line", arrow_style(words(sketches::LINE_STYLES), LINE_TEXT)},
        {"heads", arrow_style(words(sketches::HEAD_STYLES), HEADS_TEXT)},
        {"data", property("object", "Whatever you want to keep on this arrow. Nothing in Morvex reads it.")}}},
      {"required", Json::array({"from", "to"})},
  };
  // A region does not list its boxes. Membership is stored on the box, in group, so each box
  // belongs to at most one region.
  Json region = {
      {"type", "object"},
      {"properties",
       {{"id", property("string", BOX_ID_TEXT)},
        {"label", property("string", "What the region is called.")},
        {"color", color("the region")},
        {"data", property("object", "Whatever you want to keep on this region. Nothing in Morvex reads it.")}}},
      {"required", Json::array({"id", "label"})},
  };
  // positions uses additionalProperties because its keys are box ids chosen by the caller, so they
  // cannot be listed in advance; the keyword gives the shape that each value must have.
  return Json{
      {"nodes",
       {{"type", "array"},
        {"description", "The boxes. Every arrow and every position names one of these by its id."},
        {"items", std::move(box)}}},
      {"edges",
       {{"type", "array"},
        {"description",
         "The arrows. One per ordered pair — a person draws \"web depends on core\", not four "
         "lines — so two arrows the same way round between the same boxes are refused."},
        {"items", std::move(arrow)}}},
      {"groups",
       {{"type", "array"},
        {"description",
         "The regions drawn around the boxes that belong together. A box names its region "
         "through group."},
        {"items", std::move(region)}}},
      {"positions",
       {{"type", "object"},
        {"description",
         "Where the boxes sit: { x, y } top-left corners, keyed by box id. A box left out "
         "is placed by the layout, which is what you want unless you are keeping a drawing "
         "somebody arranged by hand. A position for a box that is not in the sketch is "
         "dropped."},
        {"additionalProperties", position()}}},
  };
}

namespace {

// Passes an explicit empty object, since a default Json would be null and not a set of properties
// with nothing in it.
Shown list_sketches_view() { return {s(kListSketches), derived<sketches::Empty>(Json::object())}; }

Shown get_sketch_view() { return {s(kGetSketch), name_only(kWhichSketch)}; }

// The general set_sketch view. The description tells two cases apart: a new name is drawn straight
// away, an existing one becomes a proposal, because drawing over a picture loses it.
Shown set_sketch_view() {
  Json props = {{"name", property("string", kSetName)},
                {"title", property("string", kSetTitle)},
                {"rev", property("integer", kSetRev)}};
  // Held in a named variable because items() only refers to the Json it is called on; calling it
  // on the temporary from drawing() inside the loop header could leave the loop reading a
  // destroyed object.
  Json model = drawing();
  // Merges by assignment, so a picture property with the same key as one above would replace it.
  // nodes, edges, groups and positions do not clash with name, title or rev.
  for (auto& [key, value] : model.items()) props[key] = value;
  return {s(kSetLead) + s(REDRAW_TEXT) + s(kSetNew) + s(WRITE_WAIT_TEXT) + s(kSetOld),
          derived<sketches::SetArgs>(std::move(props))};
}

Shown edit_sketch_view() {
  // The edit form of the colour list: null is added so that an update can put the default back,
  // and the color property below has no "type" for the same reason as in clearable_arrow_style().
  Json colors = strings(sketches::SKETCH_COLORS);
  colors.push_back(nullptr);
  // These names have to agree with the ones explained in kOps, since this enum limits what op may
  // be and that text says what each one does.
  Json op_names = Json::array();
  for (const char* n : {"set_title", "add_node", "update_node", "remove_node", "add_edge", "update_edge", "remove_edge",
                        "add_group", "update_group", "remove_group", "move", "arrange"})
    op_names.push_back(n);
  // One flat object covers every op, so only op itself can be required; descriptions of fields
  // that belong to certain ops begin with or mention those ops. label, group and data carry no
  // "type" because some updates send null for them. An update replaces data as a whole: sending
  // just a new link drops whatever else was kept there. spacing accepts 16 and 320 themselves, and
  // leaving it out keeps the picture's own spacing.
  Json op = {
      {"type", "object"},
      {"properties",
       {{"op", {{"type", "string"}, {"enum", std::move(op_names)}}},
        {"title", property("string", "set_title: what the rail calls the sketch.")},
        {"id", property("string", "A box or a region. " + s(BOX_ID_TEXT))},
        {"label", {{"description", "What the box, the region or the arrow says. On update_edge, null removes it."}}},
        {"group",
         {{"description",
           "add_node and update_node: the id of the region the box belongs to. On "
           "update_node, null takes it out."}}},
        {"from", property("string", "The box the arrow leaves, by id.")},
        {"to", property("string", "The box it arrives at, by id.")},
        {"color",
         {{"enum", std::move(colors)},
          {"description",
           "add_node, update_node, add_edge, update_edge, add_group and update_group: the "
           "colour to draw it in. Leave it out for the default colours. On an update, null "
           "puts the default back."}}},
        {"line", clearable_arrow_style(words(sketches::LINE_STYLES), LINE_TEXT)},
        {"heads", clearable_arrow_style(words(sketches::HEAD_STYLES), HEADS_TEXT)},
        {"data",
         {{"description",
           "Whatever you want to keep on it. Morvex reads a box's link and nothing else. On an "
           "update it replaces the whole bag, so send the rest with a new link; null drops it."},
          {"properties", {{"link", link()}}}}},
        {"flow",
         {{"type", "string"},
          {"enum", Json::array({"left-to-right", "top-to-bottom"})},
          {"description",
           "arrange: which way the arrows run. An arrow leaves a box and arrives at one "
           "further along."}}},
        {"spacing",
         {{"type", "number"},
          {"minimum", 16},
          {"maximum", 320},
          {"description",
           "arrange: room between two boxes. Left out, the picture's own. A gap with a "
           "labelled arrow in it is made long enough for the label."}}},
        {"keep",
         {{"type", "array"},
          {"items", {{"type", "string"}}},
          {"description",
           "arrange: boxes that stay where they are, by id. Each must already have a place. "
           "The rest go beside them."}}},
        {"positions",
         {{"type", "object"},
          {"description", "move: { x, y } top-left corners, keyed by box id."},
          {"additionalProperties", position()}}}}},
      {"required", Json::array({"op"})},
  };
  Json props = {{"name", property("string", kWhichSketch)},
                {"rev", property("integer", kEditRev)},
                {"ops", {{"type", "array"}, {"description", kOps}, {"items", std::move(op)}}}};
  // EDIT_PROPOSES_TEXT has to stay the last piece here. action_edit_sketch() removes it only when
  // the description ends with it, so text added after it would leave the claim about proposing in
  // the action's description.
  return {s(kEdit) + s(EDIT_PROPOSES_TEXT), derived<sketches::EditArgs>(std::move(props))};
}

// Reuses the general view for the arguments and swaps only the text, so a change to the name
// argument reaches cards without an edit here.
Shown card_get_sketch() {
  Shown t = get_sketch_view();
  t.description = s(kCardGetSketch);
  return t;
}

Shown action_get_sketch() {
  Shown t = get_sketch_view();
  t.description = s(kActionGetSketch);
  return t;
}

// Replaces the whole description instead of trimming it, because the wording on drawing over a
// sketch sits among the other sentences. kActionSetLead, LIBRARY_TEXT and REDRAW_TEXT have a space
// added between them; WRITE_WAIT_TEXT brings its own.
Shown action_set_sketch() {
  Shown t = set_sketch_view();
  t.description = s(kActionSetLead) + " " + s(LIBRARY_TEXT) + " " + s(REDRAW_TEXT) +
                  " A sketch this project does not have is drawn straight away." + s(WRITE_WAIT_TEXT) +
                  " One it has is not: the picture on it is gone once it is drawn over. " + s(QUESTION_TEXT);
  return t;
}

Shown action_edit_sketch() {
  Shown t = edit_sketch_view();
  // Cuts by length after checking the suffix, so the text then ends at "with what to do instead."
  // and the sentences added below follow on. If the suffix is not there, nothing is cut and the
  // description is only extended.
  if (t.description.ends_with(EDIT_PROPOSES_TEXT))
    t.description.resize(t.description.size() - EDIT_PROPOSES_TEXT.size());
  t.description += " " + s(LIBRARY_TEXT) + " " + s(QUESTION_TEXT);
  return t;
}

Shown show_sketch_view() { return {s(kShowSketch), name_only(kWhichSketch)}; }

// The target is chosen by which fields are given: node for a box, from and to together for an
// arrow, none of them for the whole picture. The schema fragment lists them side by side, so the
// field descriptions have to say which ones exclude each other.
Shown add_sketch_comment_view() {
  Json props = {
      {"sketch", property("string", kWhichSketch)},
      {"node", property("string", "The box this is about, " + s(kBoxIdPhrase) +
                                      " Leave it out for a comment on an arrow or on the whole picture.")},
      {"from", property("string", "The box the arrow leaves, " + s(kBoxIdPhrase) +
                                      " Name it with to and no node. An arrow is named as it is drawn: the same two "
                                      "boxes the other way round are another.")},
      {"to", property("string", "The box the arrow arrives at, " + s(kBoxIdPhrase))},
      {"body", property("string", "What you want to say about it. Newlines are fine.")},
  };
  return {s(kAddComment), derived<sketches::CommentArgs>(std::move(props))};
}

// Takes no sketch name: the comment id from get_sketch is the only thing that says where the reply
// goes.
Shown reply_to_sketch_comment_view() {
  Json props = {{"comment", property("string", "The comment's id, as get_sketch names it.")},
                {"body", property("string", "What you have to say about it. Newlines are fine.")}};
  return {s(kReply), derived<sketches::ReplyArgs>(std::move(props))};
}

}  // namespace

}  // namespace mcp::schema

namespace mcp::sketches::tool {

using namespace schema;

// Each entry gives the tool name, the handler and then three views: for cards, for actions and the
// general one. The view functions are passed by name, not called here. The handler needs its
// sketches:: prefix, because a plain list_sketches inside this initializer would mean the variable
// being declared. The name string is also written out in the descriptions above, so renaming a
// tool means changing those texts too.
const Declared list_sketches = {"list_sketches", sketches::list_sketches, list_sketches_view, list_sketches_view,
                                list_sketches_view};
const Declared get_sketch = {"get_sketch", sketches::get_sketch, card_get_sketch, action_get_sketch, get_sketch_view};
// nullptr in the card slot leaves cards without a view for this tool, in line with kCardGetSketch,
// which tells them that none of their tools draws a sketch.
const Declared set_sketch = {"set_sketch", sketches::set_sketch, nullptr, action_set_sketch, set_sketch_view};
const Declared edit_sketch = {"edit_sketch", sketches::edit_sketch, nullptr, action_edit_sketch, edit_sketch_view};
// Has only the general view, as do the two comment tools after it. Giving one of these to cards or
// actions also means revising kCardGetSketch or kActionGetSketch where they call comments
// read-only.
const Declared show_sketch = {"show_sketch", sketches::show_sketch, nullptr, nullptr, show_sketch_view};
const Declared add_sketch_comment = {"add_sketch_comment", sketches::add_sketch_comment, nullptr, nullptr,
                                     add_sketch_comment_view};
const Declared reply_to_sketch_comment = {"reply_to_sketch_comment", sketches::reply_to_sketch_comment, nullptr,
                                          nullptr, reply_to_sketch_comment_view};

}  // namespace mcp::sketches::tool
