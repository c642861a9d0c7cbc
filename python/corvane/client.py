"""corvane.client: a client of corvane-server, standard library only, for asyncio programs.

    import asyncio, corvane
    from corvane.client import Server

    async def main() -> None:
        server = Server("http://127.0.0.1:8750")
        receipt = corvane.Receipt(items=[corvane.Item("CAFFÈ", Decimal("1.20"))],
                                  payments=[corvane.Payment()])
        job = await server.submit_receipt("cassa", receipt, request_id="till1-000042")
        job = await server.wait(job["id"])
        print(job["state"], job["result"]["change"])
        async for event in server.events():
            ...

Submitting is safe to retry: every request carries the caller's request_id, and the server
answers a request_id it has seen with the job it made the first time, so a request whose answer
was lost (a dropped connection, a server restart) is sent again and never prints twice. JSON
numbers and amounts come back as decimal.Decimal.
"""

from __future__ import annotations

import asyncio
import enum
import json
import urllib.error
import urllib.parse
import urllib.request
from decimal import Decimal
from typing import Any, AsyncIterator, Optional, Union

from .errors import Error
from .receipt import Receipt

__all__ = ["Server", "ServerError", "receipt_json"]

# The states a job ends in, or stays in until a person acts.
_SETTLED = {"done", "failed", "needs-attention", "waiting-for-printer"}


class ServerError(Error):
    """The server answered with a problem (RFC 9457): `status`, `problem_code`, `field`,
    `detail`."""

    def __init__(self, status: int, problem: dict[str, Any]) -> None:
        self.status = status
        self.problem_code = str(problem.get("code", ""))
        self.field = str(problem.get("field", ""))
        self.detail = str(problem.get("detail", ""))
        super().__init__(f"{status} {self.problem_code}: {self.detail}"
                         + (f" ({self.field})" if self.field else ""))


def _amount(value: Union[Decimal, int]) -> str:
    if isinstance(value, bool) or not isinstance(value, (Decimal, int)):
        raise TypeError("an amount is a decimal.Decimal or an int")
    return format(value, "f")


def _plain(value: Any) -> Any:
    return value.value if isinstance(value, enum.Enum) else value


def receipt_json(receipt: Receipt) -> dict[str, Any]:
    """A receipt document as the server's receipt request takes it (amounts as exact text)."""
    body: dict[str, Any] = {
        "operator": receipt.operator_number,
        "items": [{
            "kind": _plain(i.kind), "department": i.department, "description": i.description,
            "price": _amount(i.price), "quantity": float(i.quantity), "code": i.product_code,
            "percent": i.percent, "descriptions": list(i.descriptions),
        } for i in receipt.items],
        "adjustments": [{"kind": _plain(a.kind), "amount": _amount(a.amount),
                         "percent": a.percent} for a in receipt.adjustments],
        "trailer": list(receipt.trailer_lines),
        "payments": [{"kind": _plain(p.kind), "amount": _amount(p.amount), "number": p.number}
                     for p in receipt.payments],
        "open_drawer": receipt.open_drawer,
    }
    if receipt.display_text:
        body["display"] = receipt.display_text
    for item in body["items"]:
        if not item["code"]:
            del item["code"]
    return body


class Server:
    """corvane-server at `url` ("http://127.0.0.1:8750"), with a bearer token when it asks."""

    def __init__(self, url: str, *, token: Optional[str] = None, attempts: int = 4,
                 timeout: float = 30.0) -> None:
        self.url = url.rstrip("/")
        self.token = token
        self.attempts = attempts
        self.timeout = timeout

    # --- HTTP ---

    def _request(self, method: str, path: str, body: Optional[dict[str, Any]] = None,
                 timeout: Optional[float] = None) -> Any:
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method)
        if data is not None:
            req.add_header("Content-Type", "application/json")
        if self.token:
            req.add_header("Authorization", "Bearer " + self.token)
        try:
            with urllib.request.urlopen(req, timeout=timeout or self.timeout) as resp:
                return json.loads(resp.read(), parse_float=Decimal)
        except urllib.error.HTTPError as err:
            try:
                problem = json.loads(err.read() or b"{}")
            except ValueError:
                problem = {}
            raise ServerError(err.code, problem if isinstance(problem, dict) else {}) from None

    async def _call(self, method: str, path: str, body: Optional[dict[str, Any]] = None,
                    timeout: Optional[float] = None) -> Any:
        return await asyncio.to_thread(self._request, method, path, body, timeout)

    async def _submit(self, path: str, body: dict[str, Any]) -> dict[str, Any]:
        """POSTs a request that carries a request_id; retried while the answer may have been
        lost (no connection, 503), which the request_id makes safe."""
        delay = 0.2
        for attempt in range(self.attempts):
            try:
                job: dict[str, Any] = await self._call("POST", path, body)
                return job
            except ServerError as err:
                if err.status != 503 or attempt + 1 == self.attempts:
                    raise
            except (urllib.error.URLError, ConnectionError, TimeoutError):
                if attempt + 1 == self.attempts:
                    raise
            await asyncio.sleep(delay)
            delay *= 2
        raise AssertionError("unreachable")

    # --- The API ---

    async def printers(self) -> list[dict[str, Any]]:
        printers: list[dict[str, Any]] = await self._call("GET", "/api/printers")
        return printers

    async def submit_receipt(self, printer: str, receipt: Receipt, *,
                             request_id: str) -> dict[str, Any]:
        """Sends a receipt to print exactly once; returns its job (state "accepted" or later)."""
        body = receipt_json(receipt)
        body["request_id"] = request_id
        return await self._submit("/api/printers/" + urllib.parse.quote(printer, safe="")
                                  + "/receipts", body)

    async def submit_call(self, printer: str, member: str, *args: Any,
                          request_id: str) -> dict[str, Any]:
        """Runs one printer command (docs/reference.md) with its arguments, as a job."""
        plain = [format(a, "f") if isinstance(a, Decimal) else a for a in args]
        return await self._submit("/api/printers/" + urllib.parse.quote(printer, safe="")
                                  + "/calls",
                                  {"request_id": request_id, "member": member, "args": plain})

    async def job(self, job_id: int) -> dict[str, Any]:
        job: dict[str, Any] = await self._call("GET", f"/api/jobs/{int(job_id)}")
        return job

    async def find(self, request_id: str) -> Optional[dict[str, Any]]:
        """The job sent with this request_id, or None."""
        jobs = await self._call("GET", "/api/jobs?request_id="
                                + urllib.parse.quote(request_id, safe=""))
        return jobs[0] if jobs else None

    async def wait(self, job_id: int, *, timeout: float = 120.0) -> dict[str, Any]:
        """The job once it ended or waits for a person (long-polls; no busy waiting)."""
        loop = asyncio.get_running_loop()
        deadline = loop.time() + timeout
        while True:
            left = max(0, min(120, int(deadline - loop.time())))
            job: dict[str, Any] = await self._call("GET", f"/api/jobs/{int(job_id)}?wait={left}",
                                                   timeout=left + self.timeout)
            if job.get("state") in _SETTLED or loop.time() >= deadline:
                return job

    async def resume(self, job_id: int) -> dict[str, Any]:
        job: dict[str, Any] = await self._call("POST", f"/api/jobs/{int(job_id)}/resume", {})
        return job

    async def abandon(self, job_id: int) -> dict[str, Any]:
        job: dict[str, Any] = await self._call("POST", f"/api/jobs/{int(job_id)}/abandon", {})
        return job

    async def events(self, *, since: Optional[int] = None) -> AsyncIterator[dict[str, Any]]:
        """The server's events (job, progress, status, fperror) as they come, one dict each.
        A dropped stream is opened again from the last event seen (Last-Event-ID)."""
        last: Optional[str] = None
        while True:
            path = "/api/events" + (f"?since={int(since)}" if since is not None and last is None
                                    else "")
            req = urllib.request.Request(self.url + path, method="GET")
            req.add_header("Accept", "text/event-stream")
            if self.token:
                req.add_header("Authorization", "Bearer " + self.token)
            if last is not None:
                req.add_header("Last-Event-ID", last)
            try:
                resp = await asyncio.to_thread(urllib.request.urlopen, req, timeout=None)
            except urllib.error.HTTPError as err:
                raise ServerError(err.code, {}) from None
            try:
                data: list[str] = []
                while True:
                    raw = await asyncio.to_thread(resp.readline)
                    if not raw:
                        break
                    line = raw.decode("utf-8").rstrip("\r\n")
                    if line.startswith("id:"):
                        last = line[3:].strip()
                    elif line.startswith("data:"):
                        data.append(line[5:].lstrip())
                    elif not line and data:
                        event = json.loads("\n".join(data), parse_float=Decimal)
                        data = []
                        if isinstance(event, dict):
                            yield event
            finally:
                resp.close()
            await asyncio.sleep(0.2)


