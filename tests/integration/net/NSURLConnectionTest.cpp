/*
 * Runs the three forms of NSURLConnection (a completion on a queue, a delegate, and the
 * synchronous call) against a loopback server. sendOn turns the queue form into a blocking call:
 * the completion passes its arguments, its queue and its thread through a promise. That suits
 * queues with workers of their own. Completions on the main queue and delegate messages run on the
 * test's own thread, from RunLoop::main().runUntil, so those tests pump the loop where blocking on
 * a future would starve it. RecordingDelegate turns each message into a short string, so one
 * comparison checks both order and count.
 */
#include <thread>

#include "NetFixture.h"
#include "platform/foundation/NSURLConnection.h"
#include "platform/foundation/RunLoop.h"

namespace {

using namespace std::chrono_literals;

class NSURLConnectionTest : public NetFixture {
 protected:
  struct Outcome {
    Ref<NSURLResponse> response;
    Ref<NSData> data;
    Ref<NSError> error;
    NSOperationQueue* ranOn = nullptr;
    std::thread::id thread;
  };

  Outcome sendOn(Ref<NSOperationQueue> queue, const std::string& url) {
    // Shared with the handler, because the handler can outlive this call: after the 20 s bound an
    // empty Outcome is returned while the transfer may still finish and set the promise.
    auto done = std::make_shared<std::promise<Outcome>>();
    auto future = done->get_future();
    NSURLConnection::sendAsynchronousRequestqueuecompletionHandler(
        request(url), std::move(queue),
        [done](Ref<NSURLResponse> response, Ref<NSData> data, Ref<NSError> error) {
          done->set_value({response, data, error, NSOperationQueue::currentQueue(),
                           std::this_thread::get_id()});
        });
    if (future.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "no completion";
      return {};
    }
    return future.get();
  }
};

TEST_F(NSURLConnectionTest, CompletionRunsOnTheGivenQueue) {
  server.route("/a", {.headers = {{"Content-Type", "image/png"}}, .body = "png"});
  auto queue = std::make_shared<NSOperationQueue>(1);
  auto ok = sendOn(queue, server.url("/a"));
  EXPECT_EQ(ok.ranOn, queue.get());
  ASSERT_TRUE(ok.response && ok.data);
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.response->MIMEType(), "image/png");
  EXPECT_EQ(std::string(ok.data->view()), "png");

  // A 204 has no body, yet the data is an object of length 0. Null data is thus left to mean
  // failure, as in the last case below.
  server.route("/empty", {.status = 204});
  auto empty = sendOn(queue, server.url("/empty"));
  ASSERT_TRUE(empty.data);
  EXPECT_EQ(empty.data->length(), 0u);

  // The inner server takes a port and gives it up at the end of its block, so the connection below
  // finds no listener and fails with -1004.
  int closedPort;
  {
    LoopbackHttpServer gone;
    closedPort = gone.port();
  }
  auto failed = sendOn(queue, "http://127.0.0.1:" + std::to_string(closedPort) + "/");
  EXPECT_EQ(failed.ranOn, queue.get());
  EXPECT_FALSE(failed.response);
  EXPECT_FALSE(failed.data);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->code(), -1004);
}

TEST_F(NSURLConnectionTest, AQueueHeldByNobodyElseStillRunsTheCompletion) {
  server.route("/slow", {.body = "late", .delay = 100ms});
  std::weak_ptr<NSOperationQueue> watch;
  // The block drops the test's own reference to the queue while the answer is still 100 ms away.
  // From there on only the pending request can keep the queue alive.
  auto done = std::make_shared<std::promise<std::string>>();
  {
    auto queue = std::make_shared<NSOperationQueue>(1);
    watch = queue;
    NSURLConnection::sendAsynchronousRequestqueuecompletionHandler(
        request(server.url("/slow")), queue,
        [done](Ref<NSURLResponse>, Ref<NSData> data, Ref<NSError>) {
          done->set_value(data ? std::string(data->view()) : "<none>");
        });
  }
  auto future = done->get_future();
  ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(future.get(), "late");
  // The last reference may go shortly after the handler has set the promise, so expiry is polled
  // for about 2 s (1000 times 2 ms) before it is checked.
  for (int i = 0; i < 1000 && !watch.expired(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(watch.expired());
}

TEST_F(NSURLConnectionTest, MainQueueCompletionRunsFromTheRunLoop) {
  server.route("/m", {.body = "main"});
  std::string got;
  std::thread::id ranOn;
  NSURLConnection::sendAsynchronousRequestqueuecompletionHandler(
      request(server.url("/m")), NSOperationQueue::mainQueue(),
      [&](Ref<NSURLResponse>, Ref<NSData> data, Ref<NSError>) {
        got = std::string(data->view());
        ranOn = std::this_thread::get_id();
      });
  // The loop runs the handler on this thread, so got and ranOn need no lock. The wait ends when
  // got is filled, so the route's body must not be empty.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !got.empty(); }, 20s));
  EXPECT_EQ(got, "main");
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

class RecordingDelegate : public NSURLConnectionDelegate {
 public:
  std::vector<std::string> calls;
  void connectiondidReceiveResponse(NSURLConnection&, Ref<NSURLResponse> response) override {
    auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(response);
    calls.push_back("response " + std::to_string(http ? http->statusCode() : 0));
  }
  void connectiondidReceiveData(NSURLConnection&, Ref<NSData> data) override {
    calls.push_back("data " + std::string(data->view()));
  }
  void connectionDidFinishLoading(NSURLConnection&) override { calls.push_back("finish"); }
  void connectiondidFailWithError(NSURLConnection&, Ref<NSError> error) override {
    calls.push_back("fail " + std::to_string(error->code()));
  }
};

TEST_F(NSURLConnectionTest, DelegateHearsTheOutcomeOnTheMainRunLoop) {
  server.route("/d", {.status = 404, .body = "nope"});
  server.route("/slow", {.delay = 20000ms});
  auto ok = std::make_shared<RecordingDelegate>();
  auto failed = std::make_shared<RecordingDelegate>();
  auto cancelled = std::make_shared<RecordingDelegate>();
  NSURLConnection::connectionWithRequestdelegate(request(server.url("/d")), ok);
  NSURLConnection::connectionWithRequestdelegate(request("ftp://127.0.0.1/x"), failed);
  auto stopped =
      NSURLConnection::connectionWithRequestdelegate(request(server.url("/slow")), cancelled);
  // Cancelling only after the server has seen the request makes sure that a running transfer is
  // stopped, not one that has yet to start.
  ASSERT_TRUE(server.waitForRequests("/slow", 1, 10s));
  stopped->cancel();
  ASSERT_TRUE(RunLoop::main().runUntil(
      [&] { return ok->calls.size() == 3 && failed->calls.size() == 1; }, 20s));
  // A 404 is a loaded answer to the delegate: it ends in finish, not in fail.
  EXPECT_EQ(ok->calls, (std::vector<std::string>{"response 404", "data nope", "finish"}));
  EXPECT_EQ(failed->calls, (std::vector<std::string>{"fail -1002"}));
  // Let the cancelled transfer's end reach the loop too: it must stay silent.
  RunLoop::main().runUntil([] { return false; }, 100ms);
  EXPECT_TRUE(cancelled->calls.empty());
}

TEST_F(NSURLConnectionTest, SynchronousFormFillsItsOutParameters) {
  server.route("/s", {.body = "sync"});
  Ref<NSURLResponse> response;
  Ref<NSError> error;
  auto data = NSURLConnection::sendSynchronousRequestreturningResponseerror(
      request(server.url("/s")), &response, &error);
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(data->view()), "sync");
  EXPECT_TRUE(response);
  EXPECT_FALSE(error);
  // response still holds the first answer here, so the failed call has to set it to null, not just
  // leave it alone.
  data = NSURLConnection::sendSynchronousRequestreturningResponseerror(request("ftp://127.0.0.1/"),
                                                                       &response, &error);
  EXPECT_FALSE(data);
  EXPECT_FALSE(response);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), -1002);
}

}  // namespace
