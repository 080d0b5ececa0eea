/*
 * Adapts URLLoader's single result callback to three calling styles. The block form hands the
 * result to an operation queue, the synchronous form returns it on the calling thread, and the
 * object form posts it to the main run loop and splits it into delegate calls. Only the object
 * form has state: its mutex guards the started and cancelled flags and the loader's task number,
 * and it is not held during loader or delegate calls.
 */
#include "platform/foundation/NSURLConnection.h"

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URLLoader.h"

namespace {
URLLoader::Options connectionOptions(const NSURLRequest& request) {
  URLLoader::Options options;
  // A timeout of zero or less leaves the loader's own default in place.
  if (request.timeoutInterval() > 0) options.timeoutSeconds = request.timeoutInterval();
  return options;
}
}  // namespace

void NSURLConnection::sendAsynchronousRequestqueuecompletionHandler(Ref<NSURLRequest> request,
                                                                    Ref<NSOperationQueue> queue,
                                                                    CompletionHandler handler) {
  // With any argument missing, nothing is loaded and the handler, if there is one, is not called.
  if (!request || !queue || !handler) return;
  auto options = connectionOptions(*request);
  URLLoader::shared().load(request, std::move(options),
                           [queue, handler = std::move(handler)](URLLoadResult result) mutable {
                             // The block holds the queue, so a queue that nobody else keeps still
                             // runs it.
                             queue->addOperationWithBlock([queue, handler = std::move(handler),
                                                           result = std::move(result)]() mutable {
                               if (result.error) {
                                 handler(nullptr, nullptr, result.error);
                               } else {
                                 handler(result.response,
                                         result.data ? result.data : std::make_shared<NSData>(),
                                         nullptr);
                               }
                               // The block owns the queue while the queue may still hold the
                               // block; dropping both captures after the handler has run breaks
                               // that cycle.
                               handler = nullptr;
                               queue.reset();
                             });
                           });
}

Ref<NSData> NSURLConnection::sendSynchronousRequestreturningResponseerror(
    Ref<NSURLRequest> request, Ref<NSURLResponse>* response, Ref<NSError>* error) {
  // Cleared before anything can return, so the caller never reads values left from an earlier
  // call.
  if (response) *response = nullptr;
  if (error) *error = nullptr;
  if (!request) return nullptr;
  auto options = connectionOptions(*request);
  URLLoadResult result = URLLoader::shared().loadSynchronously(request, std::move(options));
  if (result.error) {
    if (error) *error = result.error;
    return nullptr;
  }
  if (response) *response = result.response;
  // An empty body gives an empty object, so null is left to mean a failed load or a missing
  // request.
  return result.data ? result.data : std::make_shared<NSData>();
}

Ref<NSURLConnection> NSURLConnection::connectionWithRequestdelegate(
    Ref<NSURLRequest> request, std::weak_ptr<NSURLConnectionDelegate> delegate,
    bool startImmediately) {
  auto connection = std::make_shared<NSURLConnection>(std::move(request), std::move(delegate));
  if (startImmediately) connection->start();
  return connection;
}

NSURLConnection::NSURLConnection(Ref<NSURLRequest> request,
                                 std::weak_ptr<NSURLConnectionDelegate> delegate)
    : request_(std::move(request)), delegate_(std::move(delegate)) {}

void NSURLConnection::start() {
  {
    std::lock_guard lock(mutex_);
    // A connection loads at most once, and a cancel made before start prevents the load
    // altogether.
    if (started_ || cancelled_ || !request_) return;
    started_ = true;
  }
  auto self = this->self<NSURLConnection>();
  auto options = connectionOptions(*request_);
  std::uint64_t task =
      URLLoader::shared().load(request_, std::move(options), [self](URLLoadResult result) {
        RunLoop::main().post([self, result = std::move(result)] {
          {
            std::lock_guard lock(self->mutex_);
            // Tested on the main run loop just before reporting, so a cancel made earlier on that
            // thread silences a result already queued. The lock ends with this block, which lets a
            // delegate call cancel() without deadlock.
            if (self->cancelled_) return;
          }
          auto delegate = self->delegate_.lock();
          if (!delegate) return;
          if (result.error) {
            delegate->connectiondidFailWithError(*self, result.error);
            return;
          }
          delegate->connectiondidReceiveResponse(*self, result.response);
          auto data = result.data ? result.data : std::make_shared<NSData>();
          // An empty body skips the data call: the delegate then gets the response followed
          // directly by the end.
          if (data->length() > 0) delegate->connectiondidReceiveData(*self, data);
          delegate->connectionDidFinishLoading(*self);
        });
      });
  std::lock_guard lock(mutex_);
  // Known only once load has returned. A cancel arriving earlier finds 0, has no task to stop, and
  // works through the cancelled_ flag alone.
  task_ = task;
}

void NSURLConnection::cancel() {
  std::uint64_t task;
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    task = task_;
  }
  if (task) URLLoader::shared().cancel(task);
}
