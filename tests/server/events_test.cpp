// What corvane-server tells its clients as it happens: each line of a receipt and its end with
// signed amounts and the due, event numbers that go on across a restart, and the event stream
// over HTTP (history on request, replay after a Last-Event-ID, a bound per client).
#include <gtest/gtest.h>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include "server/service.h"

#include "server_rig.h"

namespace corvane::server {
namespace {

using nlohmann::json;

TEST_F(ServiceTest, EventsTellATillEachLineAndTheEnd) {
  auto s = NewService();
  s->Start();
  json receipt = PizzaReceipt("ev1");
  receipt["items"].push_back(
      {{"department", 1}, {"description", "BIRRA"}, {"price", "3.50"}, {"quantity", 2}});
  // Paid in two: the due after the first.
  receipt["payments"] = {{{"kind", "cash"}, {"amount", "10"}},
                         {{"kind", "cash"}, {"amount", "10"}}};
  bool existed = false;
  const Job job = s->Submit("cassa", JobKind::kReceipt, receipt, existed);
  ASSERT_EQ(WaitJob(*s, job.id, 10000)->state, JobState::kDone);
  s->Stop();  // every event of the job is out
  const std::vector<json> events = Events(*s);
  // Each item line is told as it goes out and once it is booked, with the subtotal then.
  const auto booked = [&](std::size_t item) -> json {
    for (const json& e : events) {
      if (e["type"] == "progress" && e["booked"] == true && e["line"].is_object() &&
          e["line"]["item"] == item) {
        return e;
      }
    }
    return nullptr;
  };
  const json pizza = booked(0);
  const json beer = booked(1);
  ASSERT_TRUE(pizza.is_object()) << json(events).dump();
  ASSERT_TRUE(beer.is_object()) << json(events).dump();
  EXPECT_EQ(pizza["line"]["command"], "opReparto");
  EXPECT_EQ(pizza["line"]["text"], "PIZZA");
  EXPECT_EQ(pizza["amount"], "8.00");
  EXPECT_EQ(pizza["subtotal"], "8.00");
  EXPECT_EQ(beer["line"]["text"], "BIRRA");
  EXPECT_EQ(beer["amount"], "7.00");
  EXPECT_EQ(beer["subtotal"], "15.00");
  EXPECT_LT(pizza["step"].get<int>(), beer["step"].get<int>());
  EXPECT_EQ(beer["steps"], 4);
  const json* first_cash = nullptr;
  for (const json& e : events) {
    if (e["type"] == "progress" && e["booked"] == true && e["step"] == 2) first_cash = &e;
  }
  ASSERT_NE(first_cash, nullptr);
  EXPECT_EQ((*first_cash)["line"]["command"], "opContante");
  EXPECT_EQ((*first_cash)["amount"], "10.00");
  EXPECT_EQ((*first_cash)["due"], "5.00");
  for (const json& e : events) {
    if (e["type"] != "progress") continue;
    EXPECT_EQ(e["steps"], beer["steps"]);
    EXPECT_TRUE(e["due"].is_string()) << e;
  }
  // The end carries the outcome, as GET /api/jobs/{id} gives it; the status after it says the
  // printer runs nothing.
  std::size_t end = events.size();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i]["type"] == "job" && events[i]["state"] == "done") end = i;
  }
  ASSERT_LT(end, events.size());
  EXPECT_EQ(events[end]["result"], json::parse(s->journal().Find(job.id)->result));
  EXPECT_EQ(events[end]["result"]["change"], "5.00");
  EXPECT_EQ(events[end]["result"]["lines_booked"], 2);
  EXPECT_EQ(events[end]["result"]["action"], "");
  const json* status = nullptr;
  for (std::size_t i = end; i < events.size(); ++i) {
    if (events[i]["type"] == "status") status = &events[i];
  }
  ASSERT_NE(status, nullptr);
  EXPECT_EQ((*status)["running_job"], nullptr);
  EXPECT_EQ((*status)["state"], "idle");
  json now = s->PrinterStatus("cassa");
  now["type"] = "status";
  now["seq"] = (*status)["seq"];
  EXPECT_EQ(*status, now);
}

// A split bill with a line discount, a void and a subtotal discount, paid in cash and by card:
// each line's event carries its amount as the till shows it (negative where it takes money off)
// and the due follows the payments down to nothing.
TEST_F(ServiceTest, EventsCarrySignedAmountsAndADueThatFollowsThePayments) {
  auto s = NewService();
  s->Start();
  const json receipt = {
      {"request_id", "split1"},
      {"items",
       {{{"department", 1}, {"description", "PIZZA"}, {"price", "8"}, {"percent", -10}},
        {{"department", 1}, {"description", "BIRRA"}, {"price", 3.5}, {"quantity", 2}},
        {{"kind", "void"}, {"department", 1}, {"description", "BIRRA"}, {"price", "3.50"}}}},
      {"adjustments", {{{"kind", "discount"}, {"amount", 0.7}}}},
      {"payments",
       {{{"kind", "cash"}, {"amount", "4"}}, {{"kind", "card"}, {"amount", "6"}, {"number", 1}}}}};
  bool existed = false;
  const Job job = s->Submit("cassa", JobKind::kReceipt, receipt, existed);
  const std::optional<Job> done = WaitJob(*s, job.id, 10000);
  ASSERT_EQ(done->state, JobState::kDone) << done->result;
  s->Stop();
  EXPECT_EQ(json::parse(done->result)["total"], "10.00");
  struct Expected {
    const char* command;
    const char* amount;  // of the booked step
    const char* subtotal;
    const char* due;
  };
  const Expected expected[] = {
      {"opReparto", "8.00", "8.00", "8.00"},
      {"opRepartoPercMinus", "-0.80", "7.20", "7.20"},
      {"opRepartoQInt", "7.00", "14.20", "14.20"},
      {"opRepartoStorno", "-3.50", "10.70", "10.70"},
      {"opSubTotAbbuono", "-0.70", "10.00", "10.00"},
      {"opContante", "4.00", "10.00", "6.00"},
      {"opCredCC", "6.00", "10.00", "0.00"},
  };
  std::vector<json> booked;
  std::vector<json> going_out;
  for (const json& e : Events(*s)) {
    if (e["type"] != "progress") continue;
    (e["booked"] == true ? booked : going_out).push_back(e);
  }
  ASSERT_EQ(booked.size(), std::size(expected)) << json(booked).dump();
  for (std::size_t i = 0; i < booked.size(); ++i) {
    SCOPED_TRACE(expected[i].command);
    EXPECT_EQ(booked[i]["line"]["command"], expected[i].command);
    EXPECT_EQ(booked[i]["amount"], expected[i].amount);
    EXPECT_EQ(booked[i]["subtotal"], expected[i].subtotal);
    EXPECT_EQ(booked[i]["due"], expected[i].due);
  }
  // The card closed the receipt: no change.
  EXPECT_EQ(booked.back()["change"], "0.00");
  EXPECT_FALSE(booked[5].contains("change"));
  // Going out, a void and a discount are already negative; a percentage is not known yet; the
  // card shows what it will pay, the due then.
  ASSERT_EQ(going_out.size(), std::size(expected));
  EXPECT_EQ(going_out[1]["amount"], nullptr);
  EXPECT_EQ(going_out[3]["amount"], "-3.50");
  EXPECT_EQ(going_out[4]["amount"], "-0.70");
  EXPECT_EQ(going_out[6]["amount"], "6.00");
  EXPECT_EQ(going_out[6]["due"], "6.00");
  EXPECT_EQ(Count(Paper(), "BIRRA"), 2);
}

TEST_F(ServiceTest, EventNumbersGoOnAcrossARestart) {
  std::int64_t last = 0;
  {
    auto s = NewService();
    s->events().Publish({{"type", "test"}});
    s->events().Publish({{"type", "test"}});
    last = s->events().Since(0).back().first;
  }
  auto s = NewService();
  s->events().Publish({{"type", "after"}});
  // A client that saw `last` before the restart gets what came after it.
  const auto missed = s->events().Since(last);
  ASSERT_EQ(missed.size(), 1u);
  EXPECT_GT(missed[0].first, last);
  EXPECT_NE(missed[0].second.find("after"), std::string::npos);
}

TEST_F(HttpTest, EventStreamsPerClientAreBounded) {
  HttpLimits limits;
  limits.max_streams_per_client = 2;
  Serve({}, limits);
  Socket a(port_), b(port_), c(port_);
  for (Socket* s : {&a, &b}) {
    s->Send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_NE(s->Read(10000).find("200 OK"), std::string::npos);
  }
  c.Send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const std::string refused = c.Read(10000);
  EXPECT_NE(refused.find("503"), std::string::npos) << refused;
  EXPECT_NE(refused.find("too-many-streams"), std::string::npos) << refused;
}

TEST_F(HttpTest, EventStreamReplaysWhatALastEventIdMissed) {
  Serve({});
  ASSERT_EQ(Post(kReceipts, PizzaReceipt("e1").dump())->status, 202);
  ASSERT_EQ(json::parse(Client().Get("/api/jobs/1?wait=10")->body)["state"], "done");
  const auto events = service_->events().Since(0);
  ASSERT_GE(events.size(), 3u);
  Socket s(port_);
  s.Send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nLast-Event-ID: " +
         std::to_string(events[events.size() - 2].first) + "\r\n\r\n");
  const std::string got = s.Read(10000);
  EXPECT_EQ(got.find("id: " + std::to_string(events[events.size() - 2].first) + "\n"),
            std::string::npos);
  EXPECT_NE(got.find("id: " + std::to_string(events.back().first) + "\n"), std::string::npos)
      << got;
}

TEST_F(HttpTest, EventStreamStartsFromNowUnlessAskedForHistory) {
  Serve({});
  ASSERT_EQ(Post(kReceipts, PizzaReceipt("e1").dump())->status, 202);
  ASSERT_EQ(json::parse(Client().Get("/api/jobs/1?wait=10")->body)["state"], "done");
  const auto before = service_->events().Since(0);
  ASSERT_GE(before.size(), 3u);
  const std::string first = "id: " + std::to_string(before.front().first) + "\n";
  Socket now(port_), history(port_);
  now.Send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  history.Send("GET /api/events?since=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string from_now = now.Read(10000);
  EXPECT_NE(from_now.find("200 OK"), std::string::npos) << from_now;
  const std::string all = history.Read(10000);
  EXPECT_NE(all.find(first), std::string::npos) << all;
  service_->events().Publish({{"type", "later"}});
  from_now += now.Read(10000);
  EXPECT_EQ(from_now.find(first), std::string::npos) << from_now;
  EXPECT_EQ(from_now.find("\"state\":\"done\""), std::string::npos) << from_now;
  EXPECT_NE(from_now.find("\"type\":\"later\""), std::string::npos) << from_now;
  Socket bad(port_);
  bad.Send("GET /api/events?since=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_NE(bad.Read(10000).find("400"), std::string::npos);
}

}  // namespace
}  // namespace corvane::server
