#include "fleet/node.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "server/journal.h"
#include "server/service.h"
#include "server/states.h"

namespace corvane::fleet {

using nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

namespace {

// How long one read of the service's feed waits for an event: how soon the reader notices a
// stop or a connection attempt that is due.
constexpr int kReadWaitMs = 250;
constexpr auto kFirstRetry = std::chrono::seconds(1);
constexpr auto kLastRetry = std::chrono::seconds(30);

const char* const kOnline = "online";
const char* const kOffline = "offline";
const char* const kLost = "lost";

json ServerState(const char* server, std::int64_t birth, const std::vector<std::string>& printers) {
  return {{"server", server}, {"birth", birth}, {"printers", printers}};
}

}  // namespace

struct FleetNode::Shared {
  std::mutex mutex;  // every field below; held while a state is read and handed to the client
  server::Service* service = nullptr;
  MqttConnection* connection = nullptr;
  Site site;
  std::int64_t birth = 0;
  std::vector<std::string> printers;
  bool stopped = false;
  bool connecting = false;
  bool connected_once = false;  // from then on the client reconnects on its own
  SteadyClock::time_point next_attempt{};
  std::chrono::seconds retry = kFirstRetry;

  // Publishes the server's state and `printer`'s (kServerLevel: the server's alone), retained.
  // Under the lock, so that a later state never goes out before an earlier one.
  void PublishLocked(const std::string& printer, const char* server) {
    MqttMessage message;
    message.retained = true;
    message.content_type = "application/json";
    if (printer == kServerLevel) {
      message.topic = ServerTopic(site, Channel::kState).value_or("");
      message.payload = ServerState(server, birth, printers).dump();
    } else {
      message.topic = PrinterTopic({site.chain, site.shop, printer}, Channel::kState).value_or("");
      json state = service->PrinterStatus(printer);
      state["server"] = server;
      state["birth"] = birth;
      message.payload = state.dump();
    }
    // Not connected: the next connection publishes the state as it is then.
    connection->Publish(message, nullptr);
  }

  void PublishAll(const char* server) {
    const std::lock_guard lock(mutex);
    if (stopped) {
      return;
    }
    PublishLocked(std::string(kServerLevel), server);
    for (const auto& printer : printers) {
      PublishLocked(printer, server);
    }
  }

  void PublishPrinter(const std::string& printer) {
    const std::lock_guard lock(mutex);
    if (!stopped) {
      PublishLocked(printer, kOnline);
    }
  }

  // The last states, offline, and no more after them.
  void Finish() {
    const std::lock_guard lock(mutex);
    if (!stopped && connection->connected()) {
      PublishLocked(std::string(kServerLevel), kOffline);
      for (const auto& printer : printers) {
        PublishLocked(printer, kOffline);
      }
    }
    stopped = true;
  }

  // Starts a connection attempt when one is due: until the first connection is made; the
  // client mends later losses itself.
  static void MaybeConnect(const std::shared_ptr<Shared>& shared) {
    {
      const std::lock_guard lock(shared->mutex);
      if (shared->stopped || shared->connected_once || shared->connecting ||
          SteadyClock::now() < shared->next_attempt) {
        return;
      }
      if (shared->connection->connected()) {
        shared->connected_once = true;
        return;
      }
      shared->connecting = true;
    }
    shared->connection->Connect([shared](const MqttOutcome& outcome) {
      const std::lock_guard lock(shared->mutex);
      shared->connecting = false;
      if (outcome.ok) {
        shared->connected_once = true;
        return;
      }
      shared->next_attempt = SteadyClock::now() + shared->retry;
      shared->retry = std::min<std::chrono::seconds>(shared->retry * 2, kLastRetry);
    });
  }
};

std::string ClientId(const Site& site) {
  return "corvane/" + site.chain + "/" + site.shop;
}

std::filesystem::path OutboxFileFor(const std::filesystem::path& journal) {
  std::filesystem::path file = journal;
  return file.replace_extension(".outbox.sqlite");
}

FleetNode::FleetNode(server::Service& service, NodeOptions options)
    : service_(service),
      options_(std::move(options)),
      printers_(service.PrinterNames()),
      outbox_(options_.outbox) {
  for (const auto* level : {&options_.site.chain, &options_.site.shop}) {
    if (const std::string why = TopicLevelProblem(*level); !why.empty()) {
      throw std::runtime_error("the site's name \"" + *level + "\" " + why);
    }
  }
  for (const auto& printer : printers_) {
    if (const std::string why = PrinterLevelProblem(printer); !why.empty()) {
      std::string message = "the printer's name \"" + printer + "\" ";
      message.append(why).append(": it cannot be a topic of the fleet");
      throw std::runtime_error(message);
    }
  }
  birth_ = outbox_.NextBirth();
  options_.mqtt.client_id = ClientId(options_.site);
  options_.mqtt.will_topic = ServerTopic(options_.site, Channel::kState).value_or("");
  options_.mqtt.will_payload = ServerState(kLost, birth_, printers_).dump();
  connection_ = std::make_unique<MqttConnection>(options_.mqtt);
  publisher_ = std::make_unique<OutboxPublisher>(outbox_, *connection_);
  shared_ = std::make_shared<Shared>();
  shared_->service = &service_;
  shared_->connection = connection_.get();
  shared_->site = options_.site;
  shared_->birth = birth_;
  shared_->printers = printers_;
  on_connected_ = connection_->OnConnected([shared = shared_] { shared->PublishAll(kOnline); });
}

FleetNode::~FleetNode() {
  Stop();
}

void FleetNode::Start() {
  {
    const std::lock_guard lock(mutex_);
    if (started_) {
      return;
    }
    started_ = true;
  }
  last_read_ = service_.events().Last();
  for (const auto& printer : printers_) {
    // Going to printing is no change of its own: a printer taken up printing is as it was.
    const std::string state = service_.PrinterStatus(printer).value("state", "");
    condition_[printer] =
        state == server::Name(server::PrinterState::kPrinting) ? std::string() : state;
  }
  Shared::MaybeConnect(shared_);
  reader_ = std::thread([this] { Read(); });
}

void FleetNode::Stop() {
  {
    const std::lock_guard lock(mutex_);
    if (!started_ || stopping_) {
      stopping_ = true;
      return;
    }
    stopping_ = true;
  }
  reader_.join();
  if (connection_->connected()) {
    publisher_->WaitDrained(options_.stop_drain);
  }
  shared_->Finish();
  connection_->RemoveOnConnected(on_connected_);
  connection_->Disconnect(false, options_.stop_drain);
}

bool FleetNode::WaitConnected(std::chrono::milliseconds timeout) {
  return connection_->WaitConnected(timeout);
}

bool FleetNode::WaitDrained(std::chrono::milliseconds timeout) {
  return publisher_->WaitDrained(timeout);
}

void FleetNode::Read() {
  server::EventFeed& feed = service_.events();
  while (true) {
    bool stopping = false;
    {
      const std::lock_guard lock(mutex_);
      stopping = stopping_;
    }
    const auto events = feed.After(last_read_, stopping ? 0 : kReadWaitMs);
    // The feed keeps its last kKept events: a full batch that does not follow on from the last
    // one read means the reader fell behind and some went by unread.
    if (events.size() >= server::EventFeed::kKept && events.front().first > last_read_ + 1) {
      missed_ += events.front().first - last_read_ - 1;
    }
    for (const auto& [id, text] : events) {
      last_read_ = id;
      Take(text);
    }
    Shared::MaybeConnect(shared_);
    if (stopping || (events.empty() && feed.closed())) {
      return;
    }
  }
}

void FleetNode::Take(const std::string& text) {
  const json event = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!event.is_object() || !event.contains("type") || !event["type"].is_string()) {
    return;
  }
  const std::string type = event["type"].get<std::string>();
  // A status names its printer as the status does (GET /api/printers), the others by "printer".
  const char* const key = type == "status" ? "name" : "printer";
  if (!event.contains(key) || !event[key].is_string()) {
    return;
  }
  const std::string printer = event[key].get<std::string>();
  if (std::find(printers_.begin(), printers_.end(), printer) == printers_.end()) {
    return;
  }
  try {
    if (type == "job") {
      TakeJob(printer, event);
    } else if (type == "status") {
      TakeStatus(printer, event);
    } else if (type == "fperror") {
      json out = event;
      out.erase("seq");
      Append(printer, out);
    }
  } catch (const json::exception&) {
    ++missed_;  // a member of another type than the service writes: not an event to pass on
  }
}

void FleetNode::TakeJob(const std::string& printer, const json& event) {
  const auto state = server::Parse<server::JobState>(event.value("state", std::string()));
  if (!state || !server::IsJobEnded(*state)) {
    return;
  }
  const std::int64_t id = event.value("id", std::int64_t{0});
  json out = {{"type", "job"},           {"printer", printer},    {"job", id},
              {"state", event["state"]}, {"request_id", nullptr}, {"kind", nullptr},
              {"result", nullptr}};
  try {
    if (const auto job = service_.journal().Find(id)) {
      out["request_id"] = job->request_id;
      out["kind"] = server::NameText(job->kind);
      out["created_ms"] = job->created_ms;
      out["updated_ms"] = job->updated_ms;
      // The result of the end this event tells, not of a later one (a job resumed since).
      if (job->state == *state && !job->result.empty()) {
        out["result"] = json::parse(job->result, nullptr, /*allow_exceptions=*/false);
      }
    }
  } catch (const server::JournalError&) {
    // The event goes without what the journal would have added.
  }
  Append(printer, out);
}

void FleetNode::TakeStatus(const std::string& printer, const json& event) {
  shared_->PublishPrinter(printer);
  const std::string state = event.value("state", std::string());
  std::string& told = condition_[printer];
  const std::string now = state == server::Name(server::PrinterState::kPrinting) ? told : state;
  if (now == told) {
    return;
  }
  json status = event;
  status.erase("type");
  status.erase("seq");
  json out = {{"type", "status"},
              {"printer", printer},
              {"state", now},
              {"previous", told.empty() ? json(nullptr) : json(told)},
              {"status", std::move(status)}};
  told = now;
  Append(printer, out);
}

void FleetNode::Append(const std::string& printer, const json& event) {
  const auto topic =
      PrinterTopic({options_.site.chain, options_.site.shop, printer}, Channel::kEvents);
  try {
    if (missed_ > 0) {
      outbox_.Append(ServerTopic(options_.site, Channel::kEvents).value_or(""),
                     json{{"type", "events-missed"}, {"count", missed_}}.dump());
      missed_ = 0;
    }
    outbox_.Append(topic.value_or(""), event.dump());
  } catch (const OutboxError&) {
    ++missed_;  // told with the next event the outbox takes
  }
  publisher_->Wake();
}

}  // namespace corvane::fleet
