// The quit commands of the command table.
#include "commands.h"
#include "quit.h"

namespace quit {

void register_commands(commands::Table& t) {
  using commands::Args;
  using commands::json;
  using commands::Reply;
  t.add("quit_heard", commands::Runs::main, [](Args&) -> Reply {
    heard();
    return json();
  });
  t.add("asks_queued", commands::Runs::main, [](Args& a) -> Reply {
    json given = a.object("queued");
    if (!a) return a.error();
    // The whole request is gathered here before `queue` runs, so a bad list under a later project
    // returns an error with none of the earlier projects' ids handed over.
    Queue q;
    for (const auto& [project, asks] : given.items()) {
      // An empty array passes, since the loop finds nothing to reject.
      bool texts = asks.is_array();
      if (texts)
        for (const auto& ask : asks) texts = texts && ask.is_string();
      if (!texts) {
        a.fail("queued", commands::invalid_type(asks, "a list of question ids"));
        return a.error();
      }
      auto& list = q[project];
      for (const auto& ask : asks) list.push_back(ask.get<std::string>());
    }
    queue(std::move(q));
    return json();
  });
}

}  // namespace quit
